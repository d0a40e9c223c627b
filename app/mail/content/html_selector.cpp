/*
 * Parses a small compound selector into a lower-case type name plus lists of class, id and
 * attribute tests, then checks one element against all of them at once. parse fills the private
 * lists that matches reads later. htmlClassNames is shared, so class tests split the class
 * attribute the same way its other callers do.
 */
#include "mail/content/html_selector.h"

#include "mail/content/html_node.h"

namespace veltrano::content {
namespace {

// Letters, underscore, hyphen and every non-ASCII unit may start a name, but digits may only
// continue one. So "h1" reads whole, while ".1a" yields an empty name and is rejected.
bool isNameChar(QChar c, bool first)
{
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80)
        return true;
    if (u == '-')
        return true;
    return !first && u >= '0' && u <= '9';
}

bool isAsciiWhitespace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
}

// Advances i past the longest name starting at i and returns that name. When text[i] cannot start
// a name, it returns an empty string and leaves i unchanged.
QString readName(QStringView text, qsizetype &i)
{
    const qsizetype start = i;
    while (i < text.size() && isNameChar(text[i], i == start))
        ++i;
    return text.sliced(start, i - start).toString();
}

// Only A to Z are folded, so non-ASCII letters keep their case.
QString lowerAscii(QString text)
{
    for (QChar &c : text) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return text;
}

} // namespace

// Runs of ASCII white space separate names, so leading, trailing or repeated spaces give no empty
// entries, and duplicates are kept. For " a  b " the result is a, b. A missing attribute gives an
// empty list.
QStringList htmlClassNames(const HtmlNode *element)
{
    QStringList names;
    const std::optional<QString> value = element->attributeValue(u"class");
    if (!value)
        return names;
    qsizetype i = 0;
    while (i < value->size()) {
        while (i < value->size() && isAsciiWhitespace(value->at(i)))
            ++i;
        const qsizetype start = i;
        while (i < value->size() && !isAsciiWhitespace(value->at(i)))
            ++i;
        if (i > start)
            names.push_back(value->sliced(start, i - start));
    }
    return names;
}

std::optional<HtmlSelector> HtmlSelector::parse(QStringView text)
{
    HtmlSelector selector;
    qsizetype i = 0;
    // A leading "*" leaves the type empty, which matches every element, the same as giving no
    // type.
    if (i < text.size() && text[i] == u'*') {
        ++i;
    } else if (i < text.size() && isNameChar(text[i], true)) {
        selector._type = lowerAscii(readName(text, i));
    }
    // Each pass consumes one ".", "#" or "[" part. Any other character, white space included,
    // rejects the whole text.
    while (i < text.size()) {
        const QChar c = text[i++];
        if (c == u'.' || c == u'#') {
            const QString name = readName(text, i);
            if (name.isEmpty())
                return std::nullopt;
            (c == u'.' ? selector._classes : selector._ids).push_back(name);
        } else if (c == u'[') {
            AttributeTest test;
            test.name = lowerAscii(readName(text, i));
            if (test.name.isEmpty() || i >= text.size())
                return std::nullopt;
            if (text[i] == u'=') {
                ++i;
                // A quoted value runs to the next matching quote and may hold any characters. An
                // unquoted value is read as a name and may be empty, so "[a=]" tests for an empty
                // value.
                if (i < text.size() && (text[i] == u'"' || text[i] == u'\'')) {
                    const QChar quote = text[i++];
                    const qsizetype close = text.indexOf(quote, i);
                    if (close < 0)
                        return std::nullopt;
                    test.value = text.sliced(i, close - i).toString();
                    i = close + 1;
                } else {
                    test.value = readName(text, i);
                }
            }
            if (i >= text.size() || text[i] != u']')
                return std::nullopt;
            ++i;
            selector._attributes.push_back(std::move(test));
        } else {
            return std::nullopt;
        }
    }
    // An empty view would otherwise yield a selector with no tests, which matches every element.
    if (text.isEmpty())
        return std::nullopt;
    return selector;
}

bool HtmlSelector::matches(const HtmlNode *element) const
{
    if (!element->isElement())
        return false;
    // HTML element names are compared as stored. Names in other namespaces are lowered first,
    // since parse stores _type in lower case.
    if (!_type.isEmpty()) {
        const bool html = element->elementNamespace() == HtmlNamespace::Html;
        if (html ? element->name() != _type : lowerAscii(element->name()) != _type)
            return false;
    }
    // Every listed id must equal the one id attribute, so two different ids never match.
    for (const QString &id : _ids) {
        if (element->attributeValue(u"id") != id)
            return false;
    }
    if (!_classes.isEmpty()) {
        const QStringList names = htmlClassNames(element);
        for (const QString &name : _classes) {
            if (!names.contains(name))
                return false;
        }
    }
    for (const AttributeTest &test : _attributes) {
        const std::optional<QString> value = element->attributeValue(test.name);
        if (!value || (test.value && *value != *test.value))
            return false;
    }
    return true;
}

} // namespace veltrano::content
