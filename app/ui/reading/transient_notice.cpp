/*
 * Shows a plain-text QLabel over the bottom of its window. showOver reuses the window's notice or
 * creates one, then places, raises and shows it and restarts its single-shot timer, whose timeout
 * hides it. An event filter on the window re-places a visible notice whenever the window is
 * resized.
 */
#include "ui/reading/transient_notice.h"

#include <QEvent>

namespace veltrano::ui {
namespace {

constexpr int kBottomGap = 24;
constexpr int kSideGap = 16;

} // namespace

TransientNotice::TransientNotice(QWidget &window) : QLabel(&window)
{
    setObjectName(QStringLiteral("transientNotice"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    // Clicks pass through the notice to the window below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("QLabel#transientNotice { background: rgba(32, 33, 36, 235); color: white; "
                                 "border-radius: 6px; padding: 10px 16px; }"));
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &QWidget::hide);
    window.installEventFilter(this);
}

TransientNotice &TransientNotice::showOver(QWidget &anchor, const QString &text, std::chrono::milliseconds duration)
{
    QWidget &window = *anchor.window();
    // Looks among direct children by object name, so repeated calls for one window reuse the same
    // notice.
    auto *notice = window.findChild<TransientNotice *>(QStringLiteral("transientNotice"), Qt::FindDirectChildrenOnly);
    if (!notice)
        notice = new TransientNotice(window);
    notice->setText(text);
    notice->setAccessibleName(text);
    notice->place();
    notice->raise();
    notice->show();
    notice->_timer.start(duration);
    return *notice;
}

bool TransientNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

// Centred near the bottom edge, no wider than the window allows.
void TransientNotice::place()
{
    const QWidget *window = parentWidget();
    // Example: a 300-pixel-wide window gives a maximum width of 268. The y position is clamped to
    // 0 when the notice is taller than the window leaves room for.
    const int room = qMax(1, window->width() - 2 * kSideGap);
    setMaximumWidth(room);
    adjustSize();
    move((window->width() - this->width()) / 2, qMax(0, window->height() - this->height() - kBottomGap));
}

} // namespace veltrano::ui
