#pragma once
// The elements that a message's own CSS hides: a bounded approximation of the
// cascade for "display", "visibility" and "opacity" only. Walks that build
// text leave these elements out with everything below them.

#include <QSet>
#include <QString>

#include <array>
#include <optional>

namespace veltrano::content {

class HtmlDocument;
class HtmlNode;
class MessageContentMemo;

QSet<const HtmlNode *> hiddenEmailElements(const HtmlDocument &document);

// What one element's style attribute sets of "display", "visibility" and
// "opacity", in that order: for each, the value that wins within the
// attribute (the last important one, else the last one), lower case and
// trimmed, or nothing where the attribute sets none.
struct InlineHiding {
    struct Value {
        QString text;
        bool important = false;
        bool operator==(const Value &) const = default;
    };
    std::array<std::optional<Value>, 3> values;
    bool operator==(const InlineHiding &) const = default;
};

// How a style attribute is read. `fast`: an attribute that names none of
// the three properties is passed over unparsed, and one of plain
// declarations (css::plainStyleDeclarations) is read one declaration at a
// time, skipping those that name another property. `full`: the whole
// attribute goes through the CSS parser. hiddenEmailElements reads fast;
// both give the same answer, which the CSS fuzz target checks.
enum class InlineStyleReading { fast, full };

InlineHiding inlineStyleHiding(MessageContentMemo &memo, const QString &style, InlineStyleReading reading);

} // namespace veltrano::content
