#pragma once
// Opens screens of a started application the way a user does, from the
// mail window's sidebar: the account setup screen and the about page. Each waits for the screen
// and returns it, or null when it did not show.

#include "support/async_test.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

namespace veltrano::test {

// The first shown, enabled button under `root` named `name` or labelled
// `name`, once there is one; else null.
inline QAbstractButton *enabledButton(QWidget &root, const QString &name)
{
    const auto find = [&]() -> QAbstractButton * {
        for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
            if ((button->objectName() == name || button->text() == name) && button->isVisible() &&
                button->isEnabled())
                return button;
        }
        return nullptr;
    };
    QAbstractButton *button = nullptr;
    waitUntil([&] { return (button = find()) != nullptr; });
    return button;
}

// Clicks the enabled button `button` (a name or a label) under `root`, then
// waits for a shown widget named `screen` under `window` (dialogs are the
// window's children).
inline QWidget *openFrom(QWidget &root, QWidget &window, const QString &button, const QString &screen)
{
    QAbstractButton *door = enabledButton(root, button);
    if (!door)
        return nullptr;
    QTest::mouseClick(door, Qt::LeftButton);
    QWidget *shown = nullptr;
    waitUntil([&] {
        shown = window.findChild<QWidget *>(screen);
        return shown && shown->isVisible();
    });
    return shown && shown->isVisible() ? shown : nullptr;
}

// From the "Add account" entry, there with or without accounts.
inline QWidget *openAccountSetup(QWidget &root, QWidget &window)
{
    return openFrom(root, window, QStringLiteral("Add account"), QStringLiteral("accountSetupFrame"));
}

inline QWidget *openAbout(QWidget &root, QWidget &window)
{
    return openFrom(root, window, QStringLiteral("aboutButton"), QStringLiteral("about"));
}

} // namespace veltrano::test
