/*
 * Turns a parsed style sheet back into CSS text by walking its rules recursively. Rule sets print
 * their prelude and declarations, media blocks print their query and then their nested rules in
 * braces, and other at-rules copy their source text. Declaration names go through
 * serializeCssIdentifier so that a decoded name reads back as the same identifier. Values,
 * preludes and selectors are printed exactly as they were stored.
 */
#include "mail/content/css/css_printer.h"

namespace veltrano::content::css {
namespace {

void appendEscapedCodePoint(QString &out, char32_t code)
{
    // The trailing space ends the hex escape, so a hex digit printed after it is not read into the
    // code: 0x1F gives "\1f ".
    out += u'\\' + QString::number(quint32(code), 16) + u' ';
}

void printRules(QString &out, const std::vector<CssRule> &rules)
{
    for (const CssRule &rule : rules) {
        switch (rule.kind) {
        case CssRule::Kind::RuleSet: {
            out += rule.prelude;
            out += u'{';
            bool first = true;
            for (const CssDeclaration &d : rule.declarations) {
                // Semicolons go only between declarations, so two declarations print as
                // "a{x:1;y:2}" with none before the brace.
                if (!first)
                    out += u';';
                first = false;
                if (d.starHack)
                    out += u'*';
                out += serializeCssIdentifier(d.name);
                out += u':';
                out += d.valueText;
                if (d.important)
                    out += u"!important";
            }
            out += u'}';
            break;
        }
        case CssRule::Kind::Media:
            out += u"@media";
            if (!rule.prelude.isEmpty())
                out += u' ' + rule.prelude;
            out += u'{';
            printRules(out, rule.rules);
            out += u'}';
            break;
        case CssRule::Kind::OtherAtRule:
            out += rule.sourceText;
            // An at-rule cut off by the end of input has no closing ";" or "}". One is added so
            // that text printed after it is not read into its prelude.
            if (!rule.sourceText.endsWith(u';') && !rule.sourceText.endsWith(u'}'))
                out += u';';
            break;
        }
    }
}

} // namespace

QString serializeCssIdentifier(const QString &name)
{
    QString out;
    const QList<uint> codes = name.toUcs4();
    for (qsizetype i = 0; i < codes.size(); ++i) {
        const char32_t c = codes[i];
        const bool digit = c >= '0' && c <= '9';
        // NUL prints as U+FFFD, as the tokenizer reads it. A leading digit, or a digit right after
        // a leading "-", is hex-escaped because it would otherwise start a number: "1a" gives "\31
        // a".
        if (c == 0) {
            out += QChar(0xFFFD);
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F || (i == 0 && digit)
                   || (i == 1 && digit && codes[0] == '-')) {
            appendEscapedCodePoint(out, c);
        } else if (i == 0 && c == '-' && codes.size() == 1) {
            out += u"\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += QString::fromUcs4(&c, 1);
        } else {
            out += u'\\';
            out += QChar(char16_t(c));
        }
    }
    return out;
}

QString printCssCompact(const CssStyleSheet &sheet)
{
    QString out;
    printRules(out, sheet.rules);
    return out;
}

} // namespace veltrano::content::css
