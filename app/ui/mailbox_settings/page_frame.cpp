#include "ui/mailbox_settings/page_frame.h"

#include "core/async/signal_race.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

PageFrame::PageFrame(const QString &title, QWidget *parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    QWidget *window = parent ? parent->window() : nullptr;
    if (window)
        setGeometry(window->geometry());
    else
        resize(480, 720);

    auto *outer = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *back = new QToolButton(this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setArrowType(Qt::LeftArrow);
    back->setToolTip(QStringLiteral("Back"));
    connect(back, &QToolButton::clicked, this, &PageFrame::reject);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("pageTitle"));
    QFont font = _title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    _title->setFont(font);
    bar->addWidget(back);
    bar->addWidget(_title, 1);
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    _content = new QVBoxLayout(body);
    _content->setAlignment(Qt::AlignTop);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

void PageFrame::setTitle(const QString &title)
{
    _title->setText(title);
    setWindowTitle(title);
}

void PageFrame::reject()
{
    if (!_canLeave || _canLeave())
        QDialog::reject();
}

void PageFrame::closeEvent(QCloseEvent *event)
{
    if (_canLeave && !_canLeave()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<int> runPage(PageFrame *page)
{
    const QPointer<PageFrame> guard(page);
    page->open();
    // The page ends by its own finish or by going with what holds it (the
    // hub above it, the window), in either order: a wait on the finish
    // alone would never end for a page deleted while open, and its frame,
    // with every frame waiting on it, would stay for good. A page may stay
    // open as long as the user likes; the wait looks again every hour.
    for (;;) {
        async::SignalRace race(kStillOpenRecheck);
        race.on(guard.data(), &QDialog::finished);
        const async::RaceResult end = co_await race;
        if (!end.timedOut() || !guard)
            break;
    }
    if (!guard)
        co_return QDialog::Rejected;
    const int result = guard->result();
    guard->deleteLater();
    co_return result;
}

} // namespace veltrano::mailbox_settings
