#pragma once
// What the two text walks over a message document (formatted runs and
// readable text) share about elements.

#include <QSet>
#include <QString>

namespace veltrano::content {

class HtmlNode;

// Active, embedded and head content, left out of text with all it holds:
// head, script, style, template, iframe, object, embed, canvas, svg, form,
// input, button, video, audio.
bool isSkippedTextElement(const QString &name);

// An element left out with its content: skipped by name, hidden by the
// message's own styles, or carrying a "hidden" attribute.
bool isLeftOutOfText(const HtmlNode *element, const QSet<const HtmlNode *> &hidden);

// A picture's text: its "alt" attribute when it has one (even an empty
// one), else its "title", else ""; white space runs as one space, trimmed.
QString pictureAltText(const HtmlNode *picture);

} // namespace veltrano::content
