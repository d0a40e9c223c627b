#pragma once
// Saves a widget as "<build>/screenshots/<name>.png" for a person to look at.

#include <QDir>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace veltrano::test {

inline void saveScreenshot(QWidget &widget, const QString &name)
{
    const QString folder = QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

} // namespace veltrano::test
