#include "mail/content/css_sanitizer.h"

#include "core/unicode_whitespace.h"
#include "mail/content/css/css_printer.h"
#include "mail/content/css/css_tokenizer.h"

#include <QRegularExpression>
#include <QSet>

namespace veltrano::content {
namespace {

constexpr qsizetype kMaxSheetLength = 131'072;
constexpr qsizetype kMaxPrintedLength = 65'536;
constexpr int kMaxRules = 512;
constexpr qsizetype kMaxSelectorLength = 2'000;
constexpr int kMaxMediaQueries = 16;
constexpr qsizetype kMaxValueLength = 500;

const QSet<QString> &allowedProperties()
{
    static const QSet<QString> names = {
        u"background"_qs, u"background-color"_qs, u"border"_qs, u"border-bottom"_qs, u"border-bottom-color"_qs,
        u"border-bottom-style"_qs, u"border-bottom-width"_qs, u"border-collapse"_qs, u"border-color"_qs,
        u"border-left"_qs, u"border-left-color"_qs, u"border-left-style"_qs, u"border-left-width"_qs,
        u"border-radius"_qs, u"border-right"_qs, u"border-right-color"_qs, u"border-right-style"_qs,
        u"border-right-width"_qs, u"border-spacing"_qs, u"border-style"_qs, u"border-top"_qs,
        u"border-top-color"_qs, u"border-top-style"_qs, u"border-top-width"_qs, u"border-width"_qs,
        u"box-sizing"_qs, u"clear"_qs, u"color"_qs, u"direction"_qs, u"display"_qs, u"float"_qs, u"font"_qs,
        u"font-family"_qs, u"font-size"_qs, u"font-style"_qs, u"font-weight"_qs, u"height"_qs,
        u"letter-spacing"_qs, u"line-height"_qs, u"list-style-position"_qs, u"list-style-type"_qs, u"margin"_qs,
        u"margin-bottom"_qs, u"margin-left"_qs, u"margin-right"_qs, u"margin-top"_qs, u"max-height"_qs,
        u"max-width"_qs, u"min-height"_qs, u"min-width"_qs, u"opacity"_qs, u"overflow"_qs, u"overflow-wrap"_qs,
        u"padding"_qs, u"padding-bottom"_qs, u"padding-left"_qs, u"padding-right"_qs, u"padding-top"_qs,
        u"table-layout"_qs, u"text-align"_qs, u"text-decoration"_qs, u"text-indent"_qs, u"text-transform"_qs,
        u"vertical-align"_qs, u"visibility"_qs, u"white-space"_qs, u"width"_qs, u"word-break"_qs,
        u"word-spacing"_qs};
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

} // namespace

QString _declarationSetting(const css::CssDeclaration &declaration)
{
    return declaration.valueText;
}

bool _safeStyleValue(const QString &value)
{
    if (value.isEmpty() || value.size() > kMaxValueLength)
        return false;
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
    const auto ruleSet = std::find_if(sheet.rules.begin(), sheet.rules.end(),
                                      [](const css::CssRule &r) { return r.kind == css::CssRule::Kind::RuleSet; });
    if (ruleSet == sheet.rules.end())
        return {};
    QStringList kept;
    for (const css::CssDeclaration &declaration : ruleSet->declarations) {
        if (_safeDeclaration(declaration))
            kept << propertyName(declaration) + u':' + _declarationSetting(declaration)
                    + (declaration.important ? u"!important"_qs : QString());
    }
    return kept.join(u';');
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
