#pragma once
// Small widgets the mailbox-settings pages share.

#include <QString>

class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace veltrano::mailbox_settings {

// A word-wrapped paragraph with an object name for tests.
QLabel *paragraph(const QString &text, const QString &objectName, QWidget *parent);
QPushButton *button(const QString &text, const QString &objectName, bool enabled, QWidget *parent);
// An indeterminate progress bar under the sentence saying what it waits for
// ("progressText", left out when `waitingFor` is empty).
QWidget *progressBar(const QString &waitingFor, QWidget *parent);
// Takes every widget and nested layout out of `layout` and deletes them. They
// are hidden at once: the deletion waits for the event loop, which may run
// its deferred deletions only much later (a nested loop), and a widget out of
// the layout keeps whatever place it had, over the new content.
void clearLayout(QLayout *layout);

} // namespace veltrano::mailbox_settings
