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
// An indeterminate progress bar.
QWidget *progressBar(QWidget *parent);
// Deletes every widget and nested layout of `layout`.
void clearLayout(QLayout *layout);

} // namespace veltrano::mailbox_settings
