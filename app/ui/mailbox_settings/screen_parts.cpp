/*
 * Builds the plain widgets the settings pages put together, and empties a layout with clearLayout
 * before a page builds it again.
 */
#include "ui/mailbox_settings/screen_parts.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

QLabel *paragraph(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Plain text keeps user values such as a signature from being read as rich text when they look
    // like markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *button(const QString &text, const QString &objectName, bool enabled, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(objectName);
    pushButton->setEnabled(enabled);
    return pushButton;
}

QWidget *progressBar(const QString &waitingFor, QWidget *parent)
{
    auto *progress = new QWidget(parent);
    progress->setObjectName(QStringLiteral("progress"));
    auto *layout = new QVBoxLayout(progress);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!waitingFor.isEmpty())
        layout->addWidget(paragraph(waitingFor, QStringLiteral("progressText"), progress));
    auto *bar = new QProgressBar(progress);
    // A range of 0 to 0 makes the bar indeterminate, since the wait has no known amount.
    bar->setRange(0, 0);
    bar->setAccessibleName(waitingFor);
    layout->addWidget(bar);
    return progress;
}

void clearLayout(QLayout *layout)
{
    // Takes items from the front until takeAt returns null; nested layouts are emptied
    // recursively, and any other item is only deleted as a layout item.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

} // namespace veltrano::mailbox_settings
