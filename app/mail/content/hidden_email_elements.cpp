#include "mail/content/hidden_email_elements.h"

#include "core/unicode_whitespace.h"
#include "mail/content/css/css_style_sheet.h"
#include "mail/content/html_document.h"
#include "mail/content/html_selector.h"
#include "mail/content/message_content_memo.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdint>

namespace veltrano::content {
namespace {

constexpr qsizetype kMaxSheets = 32;
constexpr qsizetype kMaxSheetLength = 131'072;
constexpr int kMaxRuleSets = 512;
constexpr int kInlineRank = 1'000;
constexpr int kImportantRank = 100'000;
// Elements looked at and declarations applied, over all sheets. Nothing else
// bounds the selectors of one rule or the elements each one matches, and
// legitimate messages use a small fraction of this.
constexpr std::int64_t kMaxSheetWork = 2'000'000;

enum Property { Display, Visibility, Opacity, PropertyCount };
static_assert(PropertyCount == std::tuple_size_v<decltype(InlineHiding::values)>);

struct Setting {
    int rank = -1; // -1: nothing recorded
    QString value;
};

using Settings = std::array<Setting, PropertyCount>;

int propertyNamed(QStringView name)
{
    // Lower-cased as a whole; an ASCII name compares without a copy.
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        for (const auto &[property, text] : {std::pair{Display, u"display"}, std::pair{Visibility, u"visibility"},
                                            std::pair{Opacity, u"opacity"}}) {
            if (name.compare(QStringView(text), Qt::CaseInsensitive) == 0)
                return property;
        }
        return -1;
    }
    const QString lower = name.toString().toLower();
    if (lower == u"display")
        return Display;
    if (lower == u"visibility")
        return Visibility;
    if (lower == u"opacity")
        return Opacity;
    return -1;
}

int propertyOf(const css::CssDeclaration &declaration)
{
    if (declaration.starHack)
        return -1; // "*display" is no property of these three
    return propertyNamed(declaration.name);
}

// The property a declaration sets, of the three, and its value as a browser
// reads it: "n\6f ne" and "0 /* c */" count as "none" and "0". Nothing for
// another property or an empty value.
std::optional<std::pair<int, QString>> hidingValue(const css::CssDeclaration &declaration)
{
    const int property = propertyOf(declaration);
    if (property < 0)
        return std::nullopt;
    QString value = trimmedText(declaration.decodedValue).toLower();
    if (value.isEmpty())
        return std::nullopt;
    return std::pair{property, std::move(value)};
}

// A later setting of the same or a higher rank wins.
void record(Setting &setting, const QString &value, int effective)
{
    if (setting.rank < 0 || effective >= setting.rank)
        setting = Setting{effective, value};
}

void apply(QHash<const HtmlNode *, Settings> &settings, const HtmlNode *element,
           const css::CssDeclaration &declaration, int rank)
{
    if (const auto set = hidingValue(declaration))
        record(settings[element][set->first], set->second, declaration.important ? rank + kImportantRank : rank);
}

// One declaration of a style attribute, in the attribute's order.
void note(InlineHiding &hiding, const css::CssDeclaration &declaration)
{
    const auto set = hidingValue(declaration);
    if (!set)
        return;
    std::optional<InlineHiding::Value> &slot = hiding.values[std::size_t(set->first)];
    if (!slot || declaration.important || !slot->important)
        slot = InlineHiding::Value{set->second, declaration.important};
}

const QRegularExpression &simpleSelectorPattern()
{
    // An optional type name, then class and id parts (ECMAScript \w is ASCII).
    static const QRegularExpression pattern(
        QStringLiteral("^(?:[a-zA-Z][a-zA-Z0-9_-]*)?(?:[.#][a-zA-Z_][a-zA-Z0-9_-]*)*$"));
    return pattern;
}

int selectorRank(QStringView selector)
{
    return 100 * int(selector.count(u'#')) + 10 * int(selector.count(u'.'))
        + ((selector[0].unicode() < 128 && selector[0].isLetter()) ? 1 : 0);
}

bool isZeroDecimal(const QString &value)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    if (!decimal.match(value).hasMatch())
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && number == 0;
}

// Elements by type, class and id, in document order, so that a selector
// looks only at the elements of its rarest part.
class ElementIndex {
public:
    explicit ElementIndex(const HtmlDocument &document)
    {
        for (const HtmlNode *node : descendants(document.document())) {
            if (!node->isElement())
                continue;
            const QString &name = node->name();
            _byType[name.isLower() ? name : name.toLower()].push_back(node);
            for (const QString &name : htmlClassNames(node))
                _byClass[name].push_back(node);
            if (const std::optional<QString> id = node->attributeValue(u"id"))
                _byId[*id].push_back(node);
        }
    }

    const std::vector<const HtmlNode *> &candidates(const HtmlSelector &selector) const
    {
        static const std::vector<const HtmlNode *> none;
        const std::vector<const HtmlNode *> *best = nullptr;
        auto consider = [&](const QHash<QString, std::vector<const HtmlNode *>> &map, const QString &key) {
            const auto it = map.constFind(key);
            const std::vector<const HtmlNode *> *list = it == map.constEnd() ? &none : &*it;
            if (!best || list->size() < best->size())
                best = list;
        };
        if (!selector.typeName().isEmpty())
            consider(_byType, selector.typeName());
        for (const QString &name : selector.classes())
            consider(_byClass, name);
        for (const QString &id : selector.ids())
            consider(_byId, id);
        return best ? *best : none;
    }

private:
    QHash<QString, std::vector<const HtmlNode *>> _byType;
    QHash<QString, std::vector<const HtmlNode *>> _byClass;
    QHash<QString, std::vector<const HtmlNode *>> _byId;
};

void readStyleSheets(const HtmlDocument &document, QHash<const HtmlNode *, Settings> &settings)
{
    const std::vector<HtmlNode *> styles = document.select(*HtmlSelector::parse(u"style"), kMaxSheets);
    std::optional<ElementIndex> index;
    int ruleSets = 0;
    std::int64_t work = 0;
    for (const HtmlNode *style : styles) {
        const QString text = style->textContent();
        if (text.size() > kMaxSheetLength || !isBlankText(style->attribute(u"media")))
            continue;
        const css::CssStyleSheet &sheet = document.memo().styleSheet(text);
        for (const css::CssRule &rule : sheet.rules) {
            if (rule.kind != css::CssRule::Kind::RuleSet)
                continue;
            if (++ruleSets > kMaxRuleSets)
                return;
            // A rule that sets none of the three properties changes nothing:
            // its selectors are not matched, nor the elements indexed for it.
            if (std::none_of(rule.declarations.begin(), rule.declarations.end(),
                             [](const css::CssDeclaration &declaration) { return propertyOf(declaration) >= 0; }))
                continue;
            for (const QString &written : rule.selectors) {
                const QString selectorText = trimmedText(written);
                if (selectorText.isEmpty() || !simpleSelectorPattern().match(selectorText).hasMatch())
                    continue;
                const std::optional<HtmlSelector> selector = HtmlSelector::parse(selectorText);
                if (!selector)
                    continue;
                if (!index)
                    index.emplace(document);
                const int rank = selectorRank(selectorText);
                for (const HtmlNode *element : index->candidates(*selector)) {
                    work += 1 + std::int64_t(rule.declarations.size());
                    if (work > kMaxSheetWork)
                        return;
                    if (!selector->matches(element))
                        continue;
                    for (const css::CssDeclaration &declaration : rule.declarations)
                        apply(settings, element, declaration, rank);
                }
            }
        }
    }
}

// True when `text` starts with the lower-case ASCII `name` in any letter
// case. ASCII letters are compared here; where a character outside ASCII
// stands (some fold to ASCII letters, "\u017f" to "s"), Unicode case folding
// decides.
bool startsWithName(QStringView text, QStringView name)
{
    if (text.size() < name.size())
        return false;
    for (qsizetype k = 0; k < name.size(); ++k) {
        const char16_t c = text[k].unicode();
        if (c >= 0x80)
            return text.startsWith(name, Qt::CaseInsensitive);
        if ((c | 0x20) != name[k].unicode())
            return false;
    }
    return true;
}

// "display", "visibility" or "opacity" anywhere, in any letter case. No
// letter outside ASCII folds to "d", "v" or "o", so only those start a look.
bool mentionsHidingProperty(QStringView style)
{
    for (qsizetype i = 0; i < style.size(); ++i) {
        const char16_t c = style[i].unicode() | 0x20;
        if (c != u'd' && c != u'v' && c != u'o')
            continue;
        const QStringView rest = style.sliced(i);
        if (startsWithName(rest, u"display") || startsWithName(rest, u"visibility")
            || startsWithName(rest, u"opacity"))
            return true;
    }
    return false;
}

void readInlineStyles(const HtmlDocument &document, QHash<const HtmlNode *, Settings> &settings)
{
    for (const HtmlNode *node : descendants(document.document())) {
        if (!node->isElement())
            continue;
        const QString *style = node->findAttribute(u"style");
        if (!style)
            continue;
        const InlineHiding hiding = inlineStyleHiding(document.memo(), *style, InlineStyleReading::fast);
        for (std::size_t property = 0; property < hiding.values.size(); ++property) {
            if (const std::optional<InlineHiding::Value> &value = hiding.values[property])
                record(settings[node][property], value->text,
                       value->important ? kInlineRank + kImportantRank : kInlineRank);
        }
    }
}

} // namespace

InlineHiding inlineStyleHiding(MessageContentMemo &memo, const QString &style, InlineStyleReading reading)
{
    InlineHiding hiding;
    if (reading == InlineStyleReading::fast) {
        // A CSS escape can spell a property name ("\64isplay" is
        // "display"), so only a style without one is judged by its letters.
        if (!style.contains(u'\\') && !mentionsHidingProperty(style))
            return hiding;
        if (const auto plain = css::plainStyleDeclarations(style)) {
            for (const QStringView text : *plain) {
                // A declaration of the short form names its property as
                // written: one of another property is passed over unread.
                if (const auto simple = css::simpleDeclaration(text); simple && propertyNamed(simple->name) < 0)
                    continue;
                if (const css::CssDeclaration *declaration = memo.plainDeclaration(text))
                    note(hiding, *declaration);
            }
            return hiding;
        }
    }
    for (const css::CssRule &rule : memo.inlineStyle(style).rules) {
        if (rule.kind != css::CssRule::Kind::RuleSet)
            continue;
        for (const css::CssDeclaration &declaration : rule.declarations)
            note(hiding, declaration);
    }
    return hiding;
}

QSet<const HtmlNode *> hiddenEmailElements(const HtmlDocument &document)
{
    QHash<const HtmlNode *, Settings> settings;
    readStyleSheets(document, settings);
    readInlineStyles(document, settings);

    QSet<const HtmlNode *> hidden;
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        const Settings &s = it.value();
        const bool isHidden = (s[Display].rank >= 0 && s[Display].value == u"none")
            || (s[Visibility].rank >= 0 && (s[Visibility].value == u"hidden" || s[Visibility].value == u"collapse"))
            || (s[Opacity].rank >= 0 && isZeroDecimal(s[Opacity].value));
        if (isHidden)
            hidden.insert(it.key());
    }
    return hidden;
}

} // namespace veltrano::content
