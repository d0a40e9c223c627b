#pragma once
// A style sheet as CSS Syntax Level 3 reads it (section 5), reduced to what
// the message rules use: rule sets with their selectors and declarations,
// media blocks with nested rules, and other at-rules kept as written.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace veltrano::content::css {

struct CssDeclaration {
    QString name; // escapes decoded, case as written
    bool important = false;
    bool starHack = false; // written "*name: value", an old browser hack
    // The value's source text can be printed back with text after it and
    // still read the same: no bad string or url, no unclosed block, no token
    // cut by the end of input, and no stray backslash at its end.
    bool wellFormed = true;
    QString sourceText; // from the name through the important mark
    QString valueText; // the value as written, without the important mark
    QString decodedValue; // the value as a browser reads it (escapes decoded, comments dropped)
};

struct CssRule {
    enum class Kind { RuleSet, Media, OtherAtRule };
    Kind kind = Kind::RuleSet;
    QString atName; // at-rules: the name, lower case, escapes decoded
    QString prelude; // selector group, media query list or at-rule prelude as written
    bool wellFormedPrelude = true; // as CssDeclaration::wellFormed, for the prelude
    QStringList selectors; // rule sets: each selector of the group as written
    int mediaQueryCount = 0;
    std::vector<CssDeclaration> declarations; // rule sets
    std::vector<CssRule> rules; // media blocks
    QString sourceText; // other at-rules: the whole rule as written
};

struct CssStyleSheet {
    std::vector<CssRule> rules;
};

// Never fails: what cannot be read is left out, as the standard's error
// recovery says. Media blocks nested deeper than a few levels are read as
// other at-rules.
CssStyleSheet parseCssStyleSheet(QStringView source);

// An inline style with no escape, comment, bracket, brace, at-sign or "<",
// whose strings and parentheses close and hold no ";", has no token or block
// that spans a ";": its declarations are the texts between the ";", trimmed
// of CSS white space (empty ones left out), and each reads alone, as the
// sheet "x {<text>}", exactly as it reads within "x {<style>}". Nothing for
// any other style, which is parsed whole.
std::optional<std::vector<QStringView>> plainStyleDeclarations(QStringView style);
// The commonest short form of such a text, "name:value" or "name : value",
// with an ASCII name that begins with a letter (or "-" and a letter) and a
// value of ASCII letters, digits, spaces and "#%.,-_": every token of such a
// value reads as it is written, so the value as a browser reads it is the
// value with each run of spaces made one, and no important mark can be in
// it. Nothing for any other text.
struct SimpleDeclaration {
    QStringView name;
    QStringView value; // as written
};
std::optional<SimpleDeclaration> simpleDeclaration(QStringView text);

// One such text read alone: the declaration of "x {<text>}", or nothing
// when the text is no declaration.
std::optional<CssDeclaration> parsePlainDeclaration(QStringView text);

} // namespace veltrano::content::css
