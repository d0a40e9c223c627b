#pragma once
// Compound selectors of one element: an optional type name (or "*"), then
// any number of ".class", "#id", "[name]" and "[name=value]" parts. No
// combinators and no pseudo-classes: the content rules need no more.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace veltrano::content {

class HtmlNode;

class HtmlSelector {
public:
    // Nothing for text that is not such a selector.
    static std::optional<HtmlSelector> parse(QStringView text);

    bool matches(const HtmlNode *element) const;

    const QString &typeName() const { return _type; }
    const QStringList &classes() const { return _classes; }
    const QStringList &ids() const { return _ids; }

private:
    struct AttributeTest {
        QString name;
        std::optional<QString> value;
    };

    QString _type; // lower case; empty for any element
    QStringList _classes;
    QStringList _ids;
    std::vector<AttributeTest> _attributes;
};

// The class names of an element: its "class" attribute split at ASCII white space.
QStringList htmlClassNames(const HtmlNode *element);

} // namespace veltrano::content
