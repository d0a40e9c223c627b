/*
 * Reads CSS text into the rule tree. tokenizeCss gives a flat token list, and the Parser
 * constructor pairs each block opener with its closer once. The readers for rules, at-rules and
 * declarations then jump over whole blocks through that table rather than recursing, and only
 * media blocks are descended into, with a depth cap. Preludes, selectors and values are kept as
 * source slices between token offsets, each with a flag telling whether it can be printed back
 * unchanged. Helpers for inline styles decide when a style can be split at ";" without tokenizing,
 * and read a single declaration either by a fast ASCII path or by wrapping it in a one-rule sheet.
 */
#include "mail/content/css/css_style_sheet.h"

#include "mail/content/css/css_tokenizer.h"

namespace veltrano::content::css {
namespace {

// Media blocks nested deeper than this are kept as other at-rules, so that
// reading a hostile sheet never recurses far.
constexpr int kMaxMediaNesting = 8;

bool isOpener(CssTokenType type)
{
    return type == CssTokenType::OpenParen || type == CssTokenType::OpenSquare || type == CssTokenType::OpenCurly
        || type == CssTokenType::Function;
}

CssTokenType closerOf(CssTokenType opener)
{
    switch (opener) {
    case CssTokenType::OpenSquare: return CssTokenType::CloseSquare;
    case CssTokenType::OpenCurly: return CssTokenType::CloseCurly;
    default: return CssTokenType::CloseParen;
    }
}

class Parser {
public:
    explicit Parser(QStringView source) : _source(source), _tokens(tokenizeCss(source)), _match(_tokens.size())
    {
        // Pair every block opener with its closer in one pass; an opener left
        // open at the end matches the end of input.
        std::vector<size_t> open;
        // For "a{b(c)}" the tokens are a, {, b(, c, ), }: _match[1] is 5 and _match[2] is 4.
        // Entries of non-openers are never read.
        for (size_t i = 0; i < _tokens.size(); ++i) {
            const CssTokenType type = _tokens[i].type;
            if (isOpener(type)) {
                open.push_back(i);
            } else if (!open.empty() && type == closerOf(_tokens[open.back()].type)) {
                _match[open.back()] = i;
                open.pop_back();
            }
        }
        // An unclosed opener maps to the token count, which every reader clamps to its own range
        // end.
        for (size_t i : open)
            _match[i] = _tokens.size();
    }

    CssStyleSheet run()
    {
        CssStyleSheet sheet;
        sheet.rules = rules(0, _tokens.size(), true, 0);
        return sheet;
    }

private:
    bool is(size_t i, CssTokenType type) const { return i < _tokens.size() && _tokens[i].type == type; }
    bool isDelim(size_t i, QChar c) const { return is(i, CssTokenType::Delim) && _tokens[i].value == c; }

    // The index after the component value at i, staying within `end`.
    size_t skipValue(size_t i, size_t end) const
    {
        // The match may lie past the current range when the block is unclosed or belongs to an
        // enclosing one. Clamping to end - 1 keeps a nested reader inside its range: with end 5
        // and a match at 9, the result is 5.
        if (isOpener(_tokens[i].type))
            return std::min(_match[i], end - 1) + 1;
        return i + 1;
    }

    // The source text from the first to the last non-white-space token.
    QString span(size_t begin, size_t end) const
    {
        while (begin < end && is(begin, CssTokenType::Whitespace))
            ++begin;
        while (end > begin && is(end - 1, CssTokenType::Whitespace))
            --end;
        if (begin >= end)
            return {};
        // The slice runs from the first token's start offset to the last token's end offset, so
        // comments between those tokens are kept as written.
        return _source.sliced(_tokens[begin].start, _tokens[end - 1].end - _tokens[begin].start).toString();
    }

    // Whether the source text of [begin, end) reads back the same when
    // printed with other text after it.
    bool printable(size_t begin, size_t end) const
    {
        size_t last = end;
        while (last > begin && is(last - 1, CssTokenType::Whitespace))
            --last;
        // A "\" Delim only arises before a newline or at the end of input. Printed with text after
        // it, it would escape that text.
        if (last > begin && isDelim(last - 1, u'\\'))
            return false; // it would escape the next character
        for (size_t k = begin; k < end; ++k) {
            const CssToken &t = _tokens[k];
            // An opener matched at or past end is unclosed within this range, so its printed text
            // would swallow what follows.
            if (t.endedByEof || t.type == CssTokenType::BadString || t.type == CssTokenType::BadUrl
                || (isOpener(t.type) && _match[k] >= end))
                return false;
        }
        return true;
    }

    // Splits [begin, end) at commas outside blocks.
    std::vector<std::pair<size_t, size_t>> commaParts(size_t begin, size_t end) const
    {
        std::vector<std::pair<size_t, size_t>> parts;
        size_t partStart = begin;
        // skipValue steps over whole blocks, so commas inside them do not split: "a, b:is(c,d)"
        // gives two parts.
        for (size_t i = begin; i < end; i = skipValue(i, end)) {
            if (is(i, CssTokenType::Comma)) {
                parts.emplace_back(partStart, i);
                partStart = i + 1;
            }
        }
        // The last part is always added, so a range with no comma, even an empty one, yields
        // exactly one part.
        parts.emplace_back(partStart, end);
        return parts;
    }

    std::vector<CssRule> rules(size_t begin, size_t end, bool topLevel, int depth)
    {
        std::vector<CssRule> result;
        size_t i = begin;
        while (i < end) {
            const CssTokenType type = _tokens[i].type;
            // CDO and CDC are skipped only at the top level. Inside a media block they begin a
            // qualified rule.
            if (type == CssTokenType::Whitespace || (topLevel && (type == CssTokenType::Cdo || type == CssTokenType::Cdc))) {
                ++i;
            } else if (type == CssTokenType::AtKeyword) {
                i = atRule(i, end, depth, &result);
            } else {
                // Both readers return an index past i, so the loop always advances.
                i = qualifiedRule(i, end, result);
            }
        }
        return result;
    }

    size_t qualifiedRule(size_t i, size_t end, std::vector<CssRule> &out)
    {
        const size_t begin = i;
        while (i < end && !is(i, CssTokenType::OpenCurly))
            i = skipValue(i, end);
        // Everything from the rule's start to the end of the range is consumed without output.
        if (i >= end)
            return end; // no block: a parse error, the rule is dropped
        // For an unclosed block, close is end, so the returned close + 1 lies one past end and
        // still stops the caller's loop.
        const size_t close = std::min(_match[i], end);
        CssRule rule;
        rule.prelude = span(begin, i);
        rule.wellFormedPrelude = printable(begin, i);
        for (const auto &[from, to] : commaParts(begin, i))
            rule.selectors.push_back(span(from, to));
        rule.declarations = declarations(i + 1, close);
        out.push_back(std::move(rule));
        return close + 1;
    }

    size_t atRule(size_t i, size_t end, int depth, std::vector<CssRule> *out)
    {
        const size_t begin = i++;
        while (i < end && !is(i, CssTokenType::Semicolon) && !is(i, CssTokenType::OpenCurly))
            i = skipValue(i, end);
        CssRule rule;
        // Lower-cased so that "@MEDIA" and "@media" are both treated as media blocks.
        rule.atName = _tokens[begin].value.toLower();
        rule.prelude = span(begin + 1, std::min(i, end));
        rule.wellFormedPrelude = printable(begin + 1, std::min(i, end));
        // Past the ";", or one past end when the prelude ran to the end of the range.
        size_t next = std::min(i, end) + 1;
        const bool block = i < end && is(i, CssTokenType::OpenCurly);
        if (block) {
            const size_t close = std::min(_match[i], end);
            next = close + 1;
            // Depth counts from 0 at the top, so eight levels of @media are parsed. Deeper ones
            // fall through to OtherAtRule with their text kept unparsed.
            if (rule.atName == u"media" && depth < kMaxMediaNesting) {
                rule.kind = CssRule::Kind::Media;
                size_t preludeTokens = 0;
                for (size_t k = begin + 1; k < i; ++k)
                    preludeTokens += is(k, CssTokenType::Whitespace) ? 0 : 1;
                // commaParts always returns at least one part, so a prelude of only white space is
                // counted separately as 0; "@media a, b {}" gives 2.
                rule.mediaQueryCount = preludeTokens == 0 ? 0 : int(commaParts(begin + 1, i).size());
                rule.rules = rules(i + 1, close, false, depth + 1);
            }
        }
        if (rule.kind != CssRule::Kind::Media) {
            rule.kind = CssRule::Kind::OtherAtRule;
            // This is the rule's last token: its ";" or "}", or the last token of the range when
            // the rule runs to the end. For "@import x;" it is the ";".
            const size_t last = std::min(next, end) - 1;
            rule.sourceText = _source.sliced(_tokens[begin].start, _tokens[last].end - _tokens[begin].start).toString();
        }
        if (out)
            out->push_back(std::move(rule));
        return next;
    }

    std::vector<CssDeclaration> declarations(size_t begin, size_t end)
    {
        std::vector<CssDeclaration> result;
        size_t i = begin;
        while (i < end) {
            if (is(i, CssTokenType::Whitespace) || is(i, CssTokenType::Semicolon)) {
                ++i;
                continue;
            }
            if (is(i, CssTokenType::AtKeyword)) {
                // Passing null drops the result, and the depth of kMaxMediaNesting stops any media
                // recursion, so the at-rule is only skipped over.
                i = atRule(i, end, kMaxMediaNesting, nullptr); // not a declaration: left out
                continue;
            }
            const size_t start = i;
            // A declaration ends at the next ";" at this level. A ";" inside a block such as
            // "f(a;b)" does not end it.
            while (i < end && !is(i, CssTokenType::Semicolon))
                i = skipValue(i, end);
            // Anything not starting with an identifier, or with "*" and an identifier, is dropped
            // as a parse error.
            if (is(start, CssTokenType::Ident) || (isDelim(start, u'*') && is(start + 1, CssTokenType::Ident)))
                declaration(start, std::min(i, end), result);
        }
        return result;
    }

    void declaration(size_t begin, size_t end, std::vector<CssDeclaration> &out)
    {
        CssDeclaration d;
        d.starHack = isDelim(begin, u'*');
        size_t i = d.starHack ? begin + 1 : begin;
        // The Ident token's value, so escapes in the name are already decoded.
        d.name = _tokens[i++].value;
        while (i < end && is(i, CssTokenType::Whitespace))
            ++i;
        if (i >= end || !is(i, CssTokenType::Colon))
            return; // not a declaration
        ++i;
        size_t last = end; // one past the last non-white-space token
        while (last > i && is(last - 1, CssTokenType::Whitespace))
            --last;
        size_t valueEnd = last;
        {
            // Works back from the end: the identifier "important" in any case, optional white
            // space, then "!". For "red ! IMPORTANT" the flag is set and the value is "red".
            // Without a "!", as in "x: important", the word stays part of the value.
            size_t bang = last;
            if (bang > i && is(bang - 1, CssTokenType::Ident)
                && _tokens[bang - 1].value.compare(u"important", Qt::CaseInsensitive) == 0) {
                --bang;
                while (bang > i && is(bang - 1, CssTokenType::Whitespace))
                    --bang;
                if (bang > i && isDelim(bang - 1, u'!')) {
                    d.important = true;
                    valueEnd = bang - 1;
                }
            }
        }
        // sourceText covers the "*" hack through the important mark, while valueText stops before
        // the "!".
        d.sourceText = span(begin, last);
        d.valueText = span(i, valueEnd);
        // The tokenizer never emits comments, so they are absent from the decoded value.
        d.decodedValue = decodedCssText(_tokens.data() + i, _tokens.data() + valueEnd);
        d.wellFormed = printable(i, valueEnd);
        out.push_back(std::move(d));
    }

    QStringView _source;
    std::vector<CssToken> _tokens;
    std::vector<size_t> _match;
};

} // namespace

// The parser only views source while it runs; every stored string is made by toString, so the
// result does not refer to source.
CssStyleSheet parseCssStyleSheet(QStringView source)
{
    return Parser(source).run();
}

namespace {

bool isAsciiLetter(char16_t c)
{
    // OR-ing 0x20 folds ASCII upper case to lower. Neighbours such as "@" (0x40 to 0x60) and "["
    // (0x5B to 0x7B) land outside a..z.
    return (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
}

} // namespace

std::optional<SimpleDeclaration> simpleDeclaration(QStringView text)
{
    const auto isNameCharacter = [](char16_t c) {
        return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    };
    qsizetype i = 0;
    // One optional "-" and then a letter: "-webkit-x" passes, but "--x" and "_x" go to the full
    // parse.
    if (i < text.size() && text[i] == u'-')
        ++i;
    if (i >= text.size() || !isAsciiLetter(text[i].unicode()))
        return std::nullopt;
    while (i < text.size() && isNameCharacter(text[i].unicode()))
        ++i;
    const qsizetype nameEnd = i;
    // Only U+0020 is accepted around the colon; a tab sends the text to the full parse.
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (i >= text.size() || text[i] != u':')
        return std::nullopt;
    ++i;
    while (i < text.size() && text[i] == u' ')
        ++i;
    const qsizetype valueStart = i;
    // Leading spaces were skipped, so this leaves a value with no space at either end. Text with
    // an empty value is rejected.
    if (valueStart >= text.size() || text.back() == u' ')
        return std::nullopt;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isNameCharacter(c) && c != u' ' && c != u'#' && c != u'%' && c != u'.' && c != u',')
            return std::nullopt;
    }
    // Both views point into text, so they live only as long as the caller's string.
    return SimpleDeclaration{text.first(nameEnd), text.sliced(valueStart)};
}

std::optional<CssDeclaration> parsePlainDeclaration(QStringView text)
{
    if (const std::optional<SimpleDeclaration> simple = simpleDeclaration(text)) {
        CssDeclaration declaration;
        declaration.name = simple->name.toString();
        declaration.sourceText = text.toString();
        declaration.valueText = simple->value.toString();
        // Each run of spaces reads as one.
        declaration.decodedValue.reserve(simple->value.size());
        for (qsizetype i = 0; i < simple->value.size(); ++i) {
            // value[0] is never a space, so value[i - 1] is only read when i is at least 1. For
            // "1px  2px" the decoded value is "1px 2px".
            if (simple->value[i] != u' ' || simple->value[i - 1] != u' ')
                declaration.decodedValue += simple->value[i];
        }
        return declaration;
    }
    // Any other text is read exactly as the sheet "x {<text>}" would read it. Only the first
    // declaration is returned, and an invalid text yields none.
    QString sheet = QStringLiteral("x {");
    sheet += text;
    sheet += u'}';
    CssStyleSheet alone = parseCssStyleSheet(sheet);
    if (alone.rules.empty() || alone.rules.front().declarations.empty())
        return std::nullopt;
    return std::move(alone.rules.front().declarations.front());
}

std::optional<std::vector<QStringView>> plainStyleDeclarations(QStringView style)
{
    // Strings and parentheses are followed as the tokenizer reads them, or
    // more cautiously (a quote inside an unquoted url() opens a string
    // here): a ";" taken as a separator here is always a ";" token outside
    // any block.
    char16_t quote = 0;
    // Counts parentheses outside strings; a ")" with none open is ignored.
    int depth = 0;
    for (const QChar c : style) {
        const char16_t u = c.unicode();
        if (quote) {
            if (u == quote)
                quote = 0;
            else if (u == u';' || u == u'\\' || u == u'\n' || u == u'\r' || u == u'\f')
                return std::nullopt;
            continue;
        }
        switch (u) {
        case u'"':
        case u'\'': quote = u; break;
        case u'(': ++depth; break;
        case u')':
            if (depth > 0)
                --depth;
            break;
        case u';':
            // A ";" inside parentheses lies inside a block, so splitting there would cut the
            // block.
            if (depth > 0)
                return std::nullopt;
            break;
        case u'\\':
        case u'/':
        case u'[':
        case u']':
        case u'{':
        case u'}':
        case u'@':
        // These can begin a comment, an escape, another kind of block, an at-rule or a CDO, any of
        // which could hide or span a ";".
        case u'<': return std::nullopt;
        default: break;
        }
    }
    // An unclosed string or parenthesis runs to the end of input and would span every later ";".
    if (quote || depth > 0)
        return std::nullopt;
    const auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
    };
    std::vector<QStringView> declarations;
    // Empty parts are dropped after trimming: " color:red ; ;b:1" gives "color:red" and "b:1".
    for (QStringView text : style.tokenize(u';')) {
        while (!text.isEmpty() && isSpace(text.front()))
            text = text.sliced(1);
        while (!text.isEmpty() && isSpace(text.back()))
            text.chop(1);
        if (!text.isEmpty())
            declarations.push_back(text);
    }
    return declarations;
}

} // namespace veltrano::content::css
