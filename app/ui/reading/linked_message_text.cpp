/*
 * Renders plain text as a rich-text label in which each found web link becomes an anchor numbered
 * by its place in the link list. setText closes open direction controls and finds links again only
 * when the text or a flag changed. render escapes the gaps and the link texts and colours links
 * with the palette's primary colour. A clicked anchor's number opens that link's address through
 * the opener.
 */
#include "ui/reading/linked_message_text.h"

#include "core/direction_controls.h"

#include "ui/reading/reading_rich_text.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace veltrano::ui {
namespace {

const SpanStyle kLinked{.linked = true, .size = std::nullopt};

} // namespace

LinkedMessageText::LinkedMessageText(QString text, MessageTextStyle style, bool atTextStart, bool atTextEnd,
                                     const content::WebLinkLauncher &launcher, QWidget *parent)
    : QWidget(parent), _text(std::move(text)), _style(std::move(style)), _atTextStart(atTextStart),
      _atTextEnd(atTextEnd), _links(content::webLinks(_text, _atTextStart, _atTextEnd)), _label(new QLabel(this)),
      _opener(launcher, *this)
{
    setObjectName(QStringLiteral("linkedMessageText"));
    _label->setObjectName(QStringLiteral("linkedMessageTextLabel"));
    setUpRichTextLabel(*_label, _style);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_label);
    connect(_label, &QLabel::linkActivated, this, &LinkedMessageText::activate);
    render();
}

void LinkedMessageText::setText(QString text, bool atTextStart, bool atTextEnd)
{
    // Message text is outside text: an embedding or override it leaves open
    // is closed at the end of its line, so it cannot reverse what follows.
    text = closedDirectionControls(text);
    // The comparison uses the closed text, so a text that equals the stored one after closing
    // changes nothing.
    if (text == _text && atTextStart == _atTextStart && atTextEnd == _atTextEnd)
        return;
    _text = std::move(text);
    _atTextStart = atTextStart;
    _atTextEnd = atTextEnd;
    _links = content::webLinks(_text, _atTextStart, _atTextEnd);
    render();
}

void LinkedMessageText::setTextStyle(const MessageTextStyle &style)
{
    if (style == _style)
        return;
    _style = style;
    applyTextStyle(*_label, _style);
    render();
}

void LinkedMessageText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Text without links has nothing coloured by the palette, so only text with links is rendered
    // again.
    if (event->type() == QEvent::PaletteChange && !_links.isEmpty())
        render(); // the links' colour comes from the palette
}

void LinkedMessageText::render()
{
    const QColor primary = primaryColour(palette());
    const QStringView text(_text);
    QString spans;
    qsizetype from = 0;
    // Links are taken in order and must not overlap. For "see a.io now" with one link from 4 to 8,
    // the pieces are "see ", the anchor "a.io" and " now".
    for (qsizetype i = 0; i < _links.size(); ++i) {
        const content::WebLink &link = _links[i];
        spans += escapedRichText(text.sliced(from, link.start - from));
        spans += richTextSpan(escapedRichText(text.sliced(link.start, link.end - link.start)), kLinked,
                              primary, i);
        from = link.end;
    }
    spans += escapedRichText(text.sliced(from));
    _label->setText(richTextParagraph(spans, _style));
}

void LinkedMessageText::activate(const QString &href)
{
    if (const auto index = linkAnchorIndex(href, _links.size()))
        _opener.open(_links[*index].uri);
}

} // namespace veltrano::ui
