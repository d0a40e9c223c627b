#pragma once
// The tokenizer of CSS Syntax Level 3 (section 4). Tokens keep the span of
// source text they cover, so that printers can write what the author wrote,
// and their value with escapes decoded, so that checks see what a browser
// would see ("\75rl(" is a url token).

#include <QString>
#include <QStringView>

#include <vector>

namespace veltrano::content::css {

enum class CssTokenType {
    Ident,
    Function, // value: the function name
    AtKeyword, // value: the name without "@"
    Hash, // value: the name without "#"
    String, // value: the contents without quotes
    BadString,
    Url, // value: the address
    BadUrl,
    Delim, // value: the one character
    Number, // value: the number as written
    Percentage, // value: the number as written
    Dimension, // value: the number as written, unit: the unit
    Whitespace,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
};

struct CssToken {
    CssTokenType type;
    QString value;
    QString unit;
    qsizetype start = 0; // source span [start, end)
    qsizetype end = 0;
    // The input ended inside the token (an unterminated string or url, or an
    // escape at the very end): its source text would swallow what follows it.
    bool endedByEof = false;
};

std::vector<CssToken> tokenizeCss(QStringView source);

// The text a browser reads from the tokens: escapes decoded, comments gone,
// white space runs as one space, trimmed.
QString decodedCssText(const CssToken *begin, const CssToken *end);

} // namespace veltrano::content::css
