#include "mail/content/css_sanitizer.h"

#include "core/unicode_whitespace.h"
#include "mail/content/css/css_printer.h"
#include "mail/content/css/css_tokenizer.h"
#include "mail/content/name_set.h"

#include <QRegularExpression>

namespace veltrano::content {
namespace {

constexpr qsizetype kMaxSheetLength = 131'072;
constexpr qsizetype kMaxPrintedLength = 65'536;
constexpr int kMaxRules = 512;
constexpr qsizetype kMaxSelectorLength = 2'000;
constexpr int kMaxMediaQueries = 16;
constexpr qsizetype kMaxValueLength = 500;

const NameSet &allowedProperties()
{
    static const NameSet names = {
        u"background", u"background-color", u"border", u"border-bottom", u"border-bottom-color",
        u"border-bottom-style", u"border-bottom-width", u"border-collapse", u"border-color",
        u"border-left", u"border-left-color", u"border-left-style", u"border-left-width",
        u"border-radius", u"border-right", u"border-right-color", u"border-right-style",
        u"border-right-width", u"border-spacing", u"border-style", u"border-top",
        u"border-top-color", u"border-top-style", u"border-top-width", u"border-width",
        u"box-sizing", u"clear", u"color", u"direction", u"display", u"float", u"font",
        u"font-family", u"font-size", u"font-style", u"font-weight", u"height",
        u"letter-spacing", u"line-height", u"list-style-position", u"list-style-type", u"margin",
        u"margin-bottom", u"margin-left", u"margin-right", u"margin-top", u"max-height",
        u"max-width", u"min-height", u"min-width", u"opacity", u"overflow", u"overflow-wrap",
        u"padding", u"padding-bottom", u"padding-left", u"padding-right", u"padding-top",
        u"table-layout", u"text-align", u"text-decoration", u"text-indent", u"text-transform",
        u"vertical-align", u"visibility", u"white-space", u"width", u"word-break",
        u"word-spacing"};
    return names;
}

const QRegularExpression &unsafeValuePattern()
{
    static const QRegularExpression pattern = [] {
        const QString ws = QString::fromUtf16(kEcmaWhitespaceClass) + u'*';
        return QRegularExpression(u"url"_qs + ws + u"\\(|expression"_qs + ws + u"\\(|@import|javascript:|behavior"_qs
                                      + ws + u":|-moz-binding"_qs,
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    return pattern;
}

// Image functions that fetch an address written as a plain string, without
// url(): read only on the decoded value.
const QRegularExpression &stringImagePattern()
{
    static const QRegularExpression pattern(u"(?:image-set|image|cross-fade)\\("_qs,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString propertyName(const css::CssDeclaration &declaration)
{
    const QString name = declaration.name.toLower();
    return declaration.starHack ? u'*' + name : name;
}

const css::CssRule *firstRuleSet(const css::CssStyleSheet &sheet)
{
    const auto ruleSet = std::find_if(sheet.rules.begin(), sheet.rules.end(),
                                      [](const css::CssRule &r) { return r.kind == css::CssRule::Kind::RuleSet; });
    return ruleSet == sheet.rules.end() ? nullptr : &*ruleSet;
}

// "name:value[!important]" for a declaration that is kept, else "".
QString keptItem(const css::CssDeclaration &declaration)
{
    if (!_safeDeclaration(declaration))
        return {};
    return propertyName(declaration) + u':' + _declarationSetting(declaration)
        + (declaration.important ? u"!important"_qs : QString());
}

void appendKept(QString &kept, const QString &declaration)
{
    if (declaration.isEmpty())
        return;
    if (!kept.isEmpty())
        kept += u';';
    kept += declaration;
}

struct Cleaner {
    int examined = 0;

    bool clean(css::CssRule &rule)
    {
        if (++examined > kMaxRules)
            return false;
        switch (rule.kind) {
        case css::CssRule::Kind::RuleSet:
            std::erase_if(rule.declarations, [](const css::CssDeclaration &d) { return !_safeDeclaration(d); });
            for (css::CssDeclaration &d : rule.declarations)
                d.name = d.name.toLower();
            return !rule.prelude.isEmpty() && rule.prelude.size() <= kMaxSelectorLength && rule.wellFormedPrelude
                && !rule.declarations.empty();
        case css::CssRule::Kind::Media:
            std::erase_if(rule.rules, [this](css::CssRule &nested) { return !clean(nested); });
            return !rule.rules.empty() && rule.mediaQueryCount <= kMaxMediaQueries && rule.wellFormedPrelude;
        case css::CssRule::Kind::OtherAtRule: return false;
        }
        return false;
    }
};

// True when neither the value nor its decoded form can match the unsafe
// patterns: every pattern needs a "(", ":" or "@", or the word "binding";
// only an escape can put a character into the decoded form that the text
// lacks, and only a dropped comment can join two words into one. Letters
// outside ASCII are left to the patterns, which fold case by Unicode rules.
bool plainlySafeValue(QStringView value)
{
    bool b = false;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'(':
        case u':':
        case u'@':
        case u'\\':
        case u'/': return false;
        case u'b':
        case u'B': b = true; break;
        default:
            if (c.unicode() >= 0x80)
                return false;
        }
    }
    // All ASCII here, where ASCII case folding is the whole of it.
    if (!b)
        return true;
    static constexpr char16_t kBinding[] = u"binding";
    for (qsizetype i = 0; i + 7 <= value.size(); ++i) {
        qsizetype k = 0;
        while (k < 7 && (value[i + k].unicode() | 0x20) == kBinding[k])
            ++k;
        if (k == 7)
            return false;
    }
    return true;
}

} // namespace

QString _declarationSetting(const css::CssDeclaration &declaration)
{
    return declaration.valueText;
}

bool _safeStyleValue(const QString &value)
{
    if (value.isEmpty() || value.size() > kMaxValueLength)
        return false;
    if (plainlySafeValue(value))
        return true;
    if (unsafeValuePattern().match(value).hasMatch())
        return false;
    const std::vector<css::CssToken> tokens = css::tokenizeCss(value);
    const QString decoded = css::decodedCssText(tokens.data(), tokens.data() + tokens.size());
    return !unsafeValuePattern().match(decoded).hasMatch() && !stringImagePattern().match(decoded).hasMatch();
}

bool _safeDeclaration(const css::CssDeclaration &declaration)
{
    // A value cut by the end of input (an open string, url or block) would
    // swallow what is printed after it, so only well-formed values are kept.
    return allowedProperties().contains(propertyName(declaration)) && declaration.wellFormed
        && _safeStyleValue(_declarationSetting(declaration));
}

QString _sanitizeDeclarations(const QString &style)
{
    return _sanitizeDeclarations(css::parseCssStyleSheet(u"x {"_qs + style + u'}'));
}

QString _sanitizeDeclarations(const css::CssStyleSheet &sheet)
{
    const css::CssRule *rules = firstRuleSet(sheet);
    if (!rules)
        return {};
    QString kept;
    for (const css::CssDeclaration &declaration : rules->declarations)
        appendKept(kept, keptItem(declaration));
    return kept;
}

const QString &InlineStyleSanitizer::operator()(const QString &style, const css::CssStyleSheet *parsed)
{
    // Commercial mail carries hundreds of distinct styles: room for them
    // at once rather than growing through every size on the way.
    if (_styles.isEmpty())
        _styles.reserve(512);
    // One lookup for a style met before and for a new one.
    std::optional<QString> &slot = _styles[style];
    if (slot)
        return *slot;
    QString kept;
    if (parsed) {
        kept = keptDeclarations(*parsed);
    } else if (const auto plain = css::plainStyleDeclarations(style)) {
        kept.reserve(style.size());
        for (const QStringView sourceText : *plain)
            appendKeptDeclaration(kept, sourceText);
    } else {
        kept = keptDeclarations(css::parseCssStyleSheet(u"x {"_qs + style + u'}'));
    }
    slot = std::move(kept);
    return *slot;
}

void InlineStyleSanitizer::appendKeptDeclaration(QString &kept, QStringView sourceText)
{
    // The short form is answered directly, cheaper than remembering it: its
    // name is ASCII, its value has no important mark and is read as written.
    const std::optional<css::SimpleDeclaration> simple = css::simpleDeclaration(sourceText);
    if (!simple || !plainlySafeValue(simple->value)) {
        appendKept(kept, keptCommonDeclaration(sourceText));
        return;
    }
    if (simple->value.size() > kMaxValueLength)
        return;
    const qsizetype start = kept.size();
    if (start > 0)
        kept += u';';
    const qsizetype nameStart = kept.size();
    kept += simple->name;
    for (QChar *c = kept.data() + nameStart, *end = kept.data() + kept.size(); c != end; ++c) {
        if (c->unicode() >= u'A' && c->unicode() <= u'Z')
            *c = QChar(c->unicode() | 0x20);
    }
    if (!allowedProperties().contains(QStringView(kept).sliced(nameStart))) {
        kept.truncate(start);
        return;
    }
    kept += u':';
    kept += simple->value;
}

const QString &InlineStyleSanitizer::keptCommonDeclaration(QStringView sourceText)
{
    // Looked up without copying the text; a new one is read alone.
    auto known = _declarations.constFind(QString::fromRawData(sourceText.data(), sourceText.size()));
    if (known == _declarations.constEnd()) {
        const std::optional<css::CssDeclaration> declaration = css::parsePlainDeclaration(sourceText);
        known = _declarations.insert(sourceText.toString(), declaration ? keptItem(*declaration) : QString());
    }
    return *known;
}

QString InlineStyleSanitizer::keptDeclarations(const css::CssStyleSheet &sheet)
{
    const css::CssRule *rules = firstRuleSet(sheet);
    if (!rules)
        return {};
    QString kept;
    for (const css::CssDeclaration &declaration : rules->declarations) {
        auto known = _declarations.constFind(declaration.sourceText);
        if (known == _declarations.constEnd())
            known = _declarations.insert(declaration.sourceText, keptItem(declaration));
        appendKept(kept, *known);
    }
    return kept;
}

QString _sanitizeStyleSheet(const QString &sheetText)
{
    if (sheetText.size() > kMaxSheetLength)
        return {};
    return _sanitizeStyleSheet(sheetText, css::parseCssStyleSheet(sheetText));
}

QString _sanitizeStyleSheet(const QString &sheetText, const css::CssStyleSheet &parsed)
{
    if (sheetText.size() > kMaxSheetLength)
        return {};
    css::CssStyleSheet sheet = parsed;
    Cleaner cleaner;
    std::erase_if(sheet.rules, [&](css::CssRule &rule) { return !cleaner.clean(rule); });
    if (sheet.rules.empty())
        return {};
    const QString printed = css::printCssCompact(sheet);
    return printed.size() > kMaxPrintedLength ? QString() : printed;
}

} // namespace veltrano::content
