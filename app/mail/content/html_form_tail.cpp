#include "mail/content/html_form_tail.h"

#include <gumbo.h>

#include <QByteArrayView>

#include <string>
#include <string_view>
#include <vector>

namespace veltrano::content {
namespace {

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool endsTagName(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>';
}

// Index after the tag that starts at `i` (its "<"), quoted attribute values
// read whole; the end of the text when it is not closed.
qsizetype afterTag(std::string_view source, qsizetype i)
{
    char quote = 0;
    for (++i; i < qsizetype(source.size()); ++i) {
        const char c = source[size_t(i)];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return qsizetype(source.size());
}

// Where the first "</form" end tag starts in source text that holds only
// character data and tags the parser ignored, or -1.
qsizetype formEndTagAt(std::string_view source)
{
    const auto size = qsizetype(source.size());
    for (qsizetype i = 0; i < size; ++i) {
        if (source[size_t(i)] != '<' || i + 1 >= size)
            continue;
        const char next = source[size_t(i + 1)];
        if (next == '/' && i + 2 < size && isAsciiAlpha(source[size_t(i + 2)])) {
            qsizetype end = i + 2;
            while (end < size && !endsTagName(source[size_t(end)]))
                ++end;
            if (QByteArrayView(source.substr(size_t(i + 2), size_t(end - i - 2))).compare("form", Qt::CaseInsensitive)
                == 0)
                return i;
            i = afterTag(source, i) - 1;
        } else if (isAsciiAlpha(next) || next == '!') {
            i = afterTag(source, i) - 1;
        }
    }
    return -1;
}

// Character data as the parser reads it in a body: references decoded,
// line breaks normalised, ignored tags and NUL left out.
QString decodedCharacters(std::string_view source)
{
    if (source.find_first_of(std::string_view("&<\r\0", 4)) == std::string_view::npos)
        return QString::fromUtf8(source.data(), qsizetype(source.size()));
    const std::string input = "<body>" + std::string(source);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, input.data(), input.size());
    QByteArray text;
    std::vector<const GumboNode *> pending{output->root};
    while (!pending.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboVector &children = node->v.element.children;
            for (unsigned i = children.length; i-- > 0;)
                pending.push_back(static_cast<const GumboNode *>(children.data[i]));
        } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE
                   || node->type == GUMBO_NODE_CDATA) {
            text += node->v.text.text;
        }
    }
    gumbo_destroy_output(&options, output);
    return QString::fromUtf8(text);
}

} // namespace

std::optional<QString> formTailText(const GumboNode *form, const GumboNode *text)
{
    const GumboElement &element = form->v.element;
    if (element.tag != GUMBO_TAG_FORM || element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return std::nullopt;
    // A form that the parser closed by popping it has its end recorded, and
    // its text was placed before that.
    if (element.end_pos.offset != 0 || element.original_end_tag.length != 0 || !element.original_tag.data)
        return std::nullopt;
    const GumboStringPiece &original = text->v.text.original_text;
    if (!original.data || original.data < element.original_tag.data)
        return std::nullopt;
    const std::string_view source(original.data, original.length);
    const qsizetype endTag = formEndTagAt(source);
    if (endTag <= 0)
        return std::nullopt;
    const QString inside = decodedCharacters(source.substr(0, size_t(endTag)));
    if (inside.isEmpty() || !QString::fromUtf8(text->v.text.text).startsWith(inside))
        return std::nullopt;
    return inside;
}

} // namespace veltrano::content
