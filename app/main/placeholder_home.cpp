/*
 * Builds the placeholder screen: a title label at twice the default point size, centred across by
 * its alignment and kept in the vertical middle by equal stretches above and below.
 */
#include "main/placeholder_home.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrano {

PlaceholderHome::PlaceholderHome(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholderHome"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Veltrano"), this);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}

} // namespace veltrano
