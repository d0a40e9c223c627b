/*
 * Centres an icon label, a title label and a message label between two stretches. show() fills all
 * three at once and tints only the message; title() and message() read the texts back.
 */
#include "ui/window/empty_placeholder.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrano::ui {

EmptyPlaceholder::EmptyPlaceholder(QWidget *parent)
    : QWidget(parent), _icon(new QLabel(this)), _title(new QLabel(this)), _message(new QLabel(this))
{
    setObjectName(QStringLiteral("emptyPlaceholder"));
    _title->setObjectName(QStringLiteral("emptyTitle"));
    _message->setObjectName(QStringLiteral("emptyMessage"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    for (QLabel *label : {_icon, _title, _message}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // The message may carry a server's sentence.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch();
    QFont title = _title->font();
    // The title's size is scaled from the label's own inherited font, so it follows the
    // application font.
    title.setPointSizeF(title.pointSizeF() * 1.4);
    title.setWeight(QFont::DemiBold);
    _title->setFont(title);
}

void EmptyPlaceholder::show(Glyph glyph, const QString &title, const QString &message, const QColor &iconColor,
                            const QColor &mutedColor)
{
    // The glyph is rendered again at 48 pixels, in the given colour, on every call.
    _icon->setPixmap(glyphIcon(glyph, iconColor, 48).pixmap(48, 48));
    _title->setText(title);
    _message->setText(message);
    // Only the message's WindowText role changes, so the icon and title keep the inherited
    // colours.
    QPalette colors = _message->palette();
    colors.setColor(QPalette::WindowText, mutedColor);
    _message->setPalette(colors);
}

QString EmptyPlaceholder::title() const { return _title->text(); }
QString EmptyPlaceholder::message() const { return _message->text(); }

} // namespace veltrano::ui
