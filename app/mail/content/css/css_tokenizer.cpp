/*
 * Splits CSS source into tokens. run() repeatedly skips comments, records a token's start offset,
 * and lets next() dispatch on the current character to one consumer. It then stores the token's
 * end offset and whether it was cut short by the end of input. All consumers share one cursor, _i,
 * over the view; at() reads ahead without moving it, maps NUL to U+FFFD and returns 0 past the
 * end. decodedCssText turns a run of tokens back into text with escapes resolved and white space
 * collapsed.
 */
#include "mail/content/css/css_tokenizer.h"

#include <algorithm>

namespace veltrano::content::css {
namespace {

constexpr char16_t kEof = 0; // NUL in the input reads as U+FFFD, so 0 only means the end
constexpr char32_t kReplacement = 0xFFFD;

bool isNewline(char16_t c)
{
    return c == '\n' || c == '\r' || c == '\f';
}

bool isWhitespace(char16_t c)
{
    return isNewline(c) || c == '\t' || c == ' ';
}

bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isNameStart(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool isName(char16_t c)
{
    return isNameStart(c) || isDigit(c) || c == '-';
}

bool isNonPrintable(char16_t c)
{
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

class Tokenizer {
public:
    explicit Tokenizer(QStringView source) : _s(source) {}

    std::vector<CssToken> run()
    {
        std::vector<CssToken> tokens;
        // A guess of one token per four characters, capped at 1024 entries: a 100-character source
        // reserves 29.
        tokens.reserve(size_t(std::min<qsizetype>(_s.size() / 4 + 4, 1024)));
        while (true) {
            skipComments();
            if (_i >= _s.size())
                break;
            const qsizetype start = _i;
            // Reset for each token, so endedByEof describes only the token being read.
            _eofError = false;
            // Every branch of next() consumes at least one unit, so the loop always reaches the
            // end.
            CssToken token = next();
            token.start = start;
            token.end = _i;
            token.endedByEof = _eofError;
            tokens.push_back(std::move(token));
        }
        return tokens;
    }

private:
    char16_t at(qsizetype offset = 0) const
    {
        const qsizetype i = _i + offset;
        if (i >= _s.size())
            return kEof;
        const char16_t c = _s[i].unicode();
        // Mapping NUL here keeps the value 0 meaning only the end of input.
        return c == 0 ? char16_t(kReplacement) : c;
    }

    bool atEnd(qsizetype offset = 0) const { return _i + offset >= _s.size(); }

    void skipComments()
    {
        while (at() == '/' && at(1) == '*') {
            // An unterminated comment swallows the rest of the input.
            const qsizetype close = _s.indexOf(u"*/", _i + 2);
            _i = close < 0 ? _s.size() : close + 2;
        }
    }

    // A newline counts once for CR LF.
    void consumeNewline()
    {
        if (at() == '\r' && at(1) == '\n')
            ++_i;
        ++_i;
    }

    bool validEscape(qsizetype offset = 0) const { return at(offset) == '\\' && !atEnd(offset) && !isNewline(at(offset + 1)); }

    bool startsIdent(qsizetype offset = 0) const
    {
        const char16_t c = at(offset);
        if (c == '-') {
            const char16_t d = at(offset + 1);
            // "--x" and "-\31" start identifiers. "-1" would too under this test, which is why
            // next() checks for a number first.
            return isNameStart(d) || d == '-' || validEscape(offset + 1);
        }
        if (isNameStart(c))
            return true;
        return validEscape(offset);
    }

    bool startsNumber(qsizetype offset = 0) const
    {
        const char16_t c = at(offset);
        if (c == '+' || c == '-')
            return isDigit(at(offset + 1)) || (at(offset + 1) == '.' && isDigit(at(offset + 2)));
        if (c == '.')
            return isDigit(at(offset + 1));
        return isDigit(c);
    }

    // After the backslash (4.3.7).
    void consumeEscape(QString &out)
    {
        if (atEnd()) {
            _eofError = true;
            out += QChar(char16_t(kReplacement));
            return;
        }
        const char16_t c = at();
        if (!isHexDigit(c)) {
            // A non-hex escape stands for the character itself: "\;" gives ";".
            out += _s[_i++];
            return;
        }
        char32_t code = 0;
        // At most six hex digits are read. In "\41 B", the code is 0x41 ("A"), and the single
        // white space after it belongs to the escape, so the result is "AB".
        for (int n = 0; n < 6 && isHexDigit(at()); ++n, ++_i)
            code = code * 16 + (isDigit(at()) ? at() - '0' : (at() | 0x20) - 'a' + 10);
        if (!atEnd() && isWhitespace(at()))
            consumeNewline();
        // Zero, surrogates and values above U+10FFFF cannot be code points and become U+FFFD.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            code = kReplacement;
        out += QString::fromUcs4(&code, 1);
    }

    QString consumeName()
    {
        // Plain ASCII name characters are taken as one slice.
        const qsizetype start = _i;
        while (_i < _s.size()) {
            const char16_t c = _s[_i].unicode();
            if (c >= 0x80 || c == 0 || !isName(c))
                break;
            ++_i;
        }
        QString name = _s.sliced(start, _i - start).toString();
        while (true) {
            if (isName(at())) {
                const char16_t c = at();
                // Lone surrogates read as U+FFFD.
                if (QChar::isSurrogate(c) && !(QChar::isHighSurrogate(c) && QChar::isLowSurrogate(at(1))))
                    name += QChar(char16_t(kReplacement));
                else
                    name += QChar(c);
                // A valid pair is copied whole, and its low half is skipped here.
                if (QChar::isHighSurrogate(c) && QChar::isLowSurrogate(at(1)))
                    name += QChar(at(1)), ++_i;
                ++_i;
            } else if (validEscape()) {
                ++_i;
                consumeEscape(name);
            } else {
                return name;
            }
        }
    }

    QString consumeNumber()
    {
        const qsizetype start = _i;
        if (at() == '+' || at() == '-')
            ++_i;
        while (isDigit(at()))
            ++_i;
        if (at() == '.' && isDigit(at(1))) {
            _i += 2;
            while (isDigit(at()))
                ++_i;
        }
        // The exponent is taken only when digits follow: in "1em", "em" becomes a unit, not an
        // exponent. The number text is kept as written and never converted.
        if ((at() == 'e' || at() == 'E')
            && (isDigit(at(1)) || ((at(1) == '+' || at(1) == '-') && isDigit(at(2))))) {
            _i += 2;
            while (isDigit(at()))
                ++_i;
        }
        return _s.sliced(start, _i - start).toString();
    }

    CssToken numeric()
    {
        CssToken token{CssTokenType::Number, consumeNumber(), {}};
        // A number followed by an identifier start is a dimension ("10px" has value "10" and unit
        // "px"). One followed by "%" is a percentage.
        if (startsIdent()) {
            token.type = CssTokenType::Dimension;
            token.unit = consumeName();
        } else if (at() == '%') {
            ++_i;
            token.type = CssTokenType::Percentage;
        }
        return token;
    }

    void consumeBadUrlRemnants()
    {
        while (!atEnd()) {
            if (at() == ')') {
                ++_i;
                return;
            }
            // Escapes are skipped whole, so "\)" does not end the bad url.
            if (validEscape()) {
                ++_i;
                QString ignored;
                consumeEscape(ignored);
            } else {
                ++_i;
            }
        }
    }

    CssToken url()
    {
        CssToken token{CssTokenType::Url, {}, {}};
        while (isWhitespace(at()))
            ++_i;
        while (true) {
            if (atEnd()) {
                _eofError = true;
                return token;
            }
            const char16_t c = at();
            if (c == ')') {
                ++_i;
                return token;
            }
            // White space is allowed only right before ")": "url(a b)" becomes BadUrl.
            if (isWhitespace(c)) {
                while (isWhitespace(at()))
                    ++_i;
                if (at() == ')') {
                    ++_i;
                    return token;
                }
                if (atEnd()) {
                    _eofError = true;
                    return token;
                }
                consumeBadUrlRemnants();
                return {CssTokenType::BadUrl, {}, {}};
            }
            if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) {
                consumeBadUrlRemnants();
                return {CssTokenType::BadUrl, {}, {}};
            }
            if (c == '\\') {
                if (!validEscape()) {
                    consumeBadUrlRemnants();
                    return {CssTokenType::BadUrl, {}, {}};
                }
                ++_i;
                consumeEscape(token.value);
                continue;
            }
            token.value += QChar(c);
            ++_i;
        }
    }

    CssToken identLike()
    {
        QString name = consumeName();
        if (name.compare(u"url", Qt::CaseInsensitive) == 0 && at() == '(') {
            ++_i;
            qsizetype look = 0;
            // Leaves look at the last of a white-space run, so the test below sees the first
            // non-space character. In "url(  'a')", the quote makes url a Function, and the space
            // and string are read later as normal tokens.
            while (isWhitespace(at(look)) && isWhitespace(at(look + 1)))
                ++look;
            const char16_t q = isWhitespace(at(look)) ? at(look + 1) : at(look);
            if (q == '"' || q == '\'')
                return {CssTokenType::Function, std::move(name), {}};
            return url();
        }
        if (at() == '(') {
            ++_i;
            return {CssTokenType::Function, std::move(name), {}};
        }
        return {CssTokenType::Ident, std::move(name), {}};
    }

    CssToken string(char16_t quote)
    {
        CssToken token{CssTokenType::String, {}, {}};
        while (true) {
            if (atEnd()) {
                _eofError = true;
                return token;
            }
            const char16_t c = at();
            if (c == quote) {
                ++_i;
                return token;
            }
            // The newline is not consumed, so it becomes the next Whitespace token.
            if (isNewline(c))
                return {CssTokenType::BadString, std::move(token.value), {}};
            if (c == '\\') {
                // A backslash at the very end of input adds nothing.
                if (atEnd(1)) {
                    ++_i;
                    continue;
                }
                // An escaped newline continues the string and adds nothing to its value.
                if (isNewline(at(1))) {
                    ++_i;
                    consumeNewline();
                    continue;
                }
                ++_i;
                consumeEscape(token.value);
                continue;
            }
            token.value += QChar(c);
            ++_i;
        }
    }

    CssToken simple(CssTokenType type)
    {
        ++_i;
        return {type, {}, {}};
    }

    CssToken delim()
    {
        const QChar c(at());
        ++_i;
        return {CssTokenType::Delim, QString(c), {}};
    }

    CssToken next()
    {
        const char16_t c = at();
        if (isWhitespace(c)) {
            while (isWhitespace(at()))
                ++_i;
            return {CssTokenType::Whitespace, {}, {}};
        }
        switch (c) {
        case '"':
        case '\'': ++_i; return string(c);
        case '#':
            // Digits count as name characters here, so "#1a" is a Hash.
            if (isName(at(1)) || validEscape(1)) {
                ++_i;
                return {CssTokenType::Hash, consumeName(), {}};
            }
            return delim();
        case '(': return simple(CssTokenType::OpenParen);
        case ')': return simple(CssTokenType::CloseParen);
        case '[': return simple(CssTokenType::OpenSquare);
        case ']': return simple(CssTokenType::CloseSquare);
        case '{': return simple(CssTokenType::OpenCurly);
        case '}': return simple(CssTokenType::CloseCurly);
        case ',': return simple(CssTokenType::Comma);
        case ':': return simple(CssTokenType::Colon);
        case ';': return simple(CssTokenType::Semicolon);
        case '+':
        case '.':
            if (startsNumber())
                return numeric();
            return delim();
        case '-':
            if (startsNumber())
                return numeric();
            // This must come before the identifier test, since "--" would otherwise start an
            // identifier "--" and leave ">".
            if (at(1) == '-' && at(2) == '>') {
                _i += 3;
                return {CssTokenType::Cdc, {}, {}};
            }
            if (startsIdent())
                return identLike();
            return delim();
        case '<':
            if (at(1) == '!' && at(2) == '-' && at(3) == '-') {
                _i += 4;
                return {CssTokenType::Cdo, {}, {}};
            }
            return delim();
        case '@':
            // An "@" not followed by an identifier start is a Delim.
            if (startsIdent(1)) {
                ++_i;
                return {CssTokenType::AtKeyword, consumeName(), {}};
            }
            return delim();
        case '\\':
            // A backslash before a newline or at the end of input is a Delim "\".
            if (validEscape())
                return identLike();
            return delim();
        default: break;
        }
        // The default path also covers non-ASCII characters, which are all name starts.
        if (isDigit(c))
            return numeric();
        if (isNameStart(c))
            return identLike();
        return delim();
    }

    QStringView _s;
    qsizetype _i = 0;
    bool _eofError = false;
};

} // namespace

std::vector<CssToken> tokenizeCss(QStringView source)
{
    return Tokenizer(source).run();
}

// Writes token values, not source text, so escapes are resolved and strings are requoted with
// double quotes. A run of white space becomes one space, with none at the start: the tokens a,
// white space, string "b" give a "b". BadUrl and BadString keep only their opening text.
QString decodedCssText(const CssToken *begin, const CssToken *end)
{
    QString out;
    for (const CssToken *t = begin; t != end; ++t) {
        switch (t->type) {
        case CssTokenType::Whitespace:
            if (!out.isEmpty() && !out.endsWith(u' '))
                out += u' ';
            break;
        case CssTokenType::Ident:
        case CssTokenType::Delim:
        case CssTokenType::Number: out += t->value; break;
        case CssTokenType::Function: out += t->value + u'('; break;
        case CssTokenType::AtKeyword: out += u'@' + t->value; break;
        case CssTokenType::Hash: out += u'#' + t->value; break;
        case CssTokenType::String: out += u'"' + t->value + u'"'; break;
        case CssTokenType::BadString: out += u'"' + t->value; break;
        case CssTokenType::Url: out += QStringLiteral("url(") + t->value + u')'; break;
        case CssTokenType::BadUrl: out += u"url("; break;
        case CssTokenType::Percentage: out += t->value + u'%'; break;
        case CssTokenType::Dimension: out += t->value + t->unit; break;
        case CssTokenType::Cdo: out += u"<!--"; break;
        case CssTokenType::Cdc: out += u"-->"; break;
        case CssTokenType::Colon: out += u':'; break;
        case CssTokenType::Semicolon: out += u';'; break;
        case CssTokenType::Comma: out += u','; break;
        case CssTokenType::OpenSquare: out += u'['; break;
        case CssTokenType::CloseSquare: out += u']'; break;
        case CssTokenType::OpenParen: out += u'('; break;
        case CssTokenType::CloseParen: out += u')'; break;
        case CssTokenType::OpenCurly: out += u'{'; break;
        case CssTokenType::CloseCurly: out += u'}'; break;
        }
    }
    // White space before the end leaves one trailing space, which is removed here.
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

} // namespace veltrano::content::css
