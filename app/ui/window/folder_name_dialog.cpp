/*
 * Asks for a folder name in an application-modal dialog that runs as a coroutine. The dialog shows
 * the request's title as a heading and a field prefilled with request.text. When the request sets
 * a maximum length, it adds a live counter. Below are Cancel and a confirm button labelled from
 * the request. Confirm gives the trimmed field text; Cancel or any other close gives nothing.
 */
#include "ui/window/folder_name_dialog.h"

#include "ui/dialog_window.h"

#include <QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace veltrano::ui {

QCoro::Task<std::optional<QString>> askFolderName(MailWindowState::FolderNameRequest request, const QWidget *near)
{
    // No parent: the dialog belongs to this coroutine alone. It still opens
    // over `near`'s window.
    auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName(QStringLiteral("folderNameDialog"));
    dialog->setWindowTitle(request.title);
    dialog->setWindowModality(Qt::ApplicationModal);
    lendWindow(*dialog, near);
    auto *outer = new QVBoxLayout(dialog.get());
    // The title stands in the dialog itself: a window manager may draw no
    // title bar over a dialog, and offscreen there is none.
    auto *heading = new QLabel(request.title, dialog.get());
    heading->setObjectName(QStringLiteral("folderNameTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont headline = heading->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.5);
    heading->setFont(headline);
    outer->addWidget(heading);
    // The content scrolls when space is short.
    auto *scroll = new QScrollArea(dialog.get());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    auto *label = new QLabel(QStringLiteral("Folder name"), content);
    auto *field = new QLineEdit(request.text, content);
    field->setObjectName(QStringLiteral("folderNameField"));
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    // Only a request with maxLength gets a limit and a counter; the field then refuses input past
    // that limit.
    if (request.maxLength) {
        field->setMaxLength(*request.maxLength);
        auto *counter = new QLabel(content);
        counter->setObjectName(QStringLiteral("folderNameCounter"));
        counter->setAlignment(Qt::AlignRight);
        const int limit = *request.maxLength;
        // The counter shows QString length against the limit; for example, seven characters with a
        // limit of 40 read "7/40".
        const auto count = [counter, limit](const QString &text) {
            counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(limit));
        };
        // The counter is filled once for the prefilled text, then updated on every change.
        count(field->text());
        QObject::connect(field, &QLineEdit::textChanged, counter, count);
        layout->addWidget(counter);
    }
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog.get());
    cancel->setObjectName(QStringLiteral("folderNameCancel"));
    auto *confirm = new QPushButton(request.confirmLabel, dialog.get());
    confirm->setObjectName(QStringLiteral("folderNameConfirm"));
    // Enter in the field submits nothing.
    for (QPushButton *button : {cancel, confirm}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        buttons->addWidget(button);
    }
    outer->addLayout(buttons);

    // typed lives in the coroutine frame, which outlives the dialog and its connections, so the
    // confirm lambda may write to it by reference.
    std::optional<QString> typed;
    QDialog *shown = dialog.get();
    QObject::connect(cancel, &QPushButton::clicked, shown, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, shown, [&typed, field, shown] {
        // The text is trimmed, so "  Work " gives "Work". A name of only spaces gives an empty
        // string, not nothing.
        typed = field->text().trimmed();
        shown->accept();
    });
    dialog->open();
    // Focus is set after open() so that typing goes straight into the field.
    field->setFocus(Qt::OtherFocusReason);
    auto finished = qCoro(shown, &QDialog::finished);
    co_await finished;
    // typed stays empty unless confirm ran, so Cancel, Escape or closing the window give nothing.
    co_return typed;
}

} // namespace veltrano::ui
