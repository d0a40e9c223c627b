/*
 * Scans UTF-8 HTML once, mirroring the tokenizer, and feeds each start tag, end tag and run of
 * characters to a tree model and to the deep-nesting helper. Together they decide whether a token
 * passes, is dropped or passes a budget. Scanner::run returns an HtmlNestingScan: the kept byte
 * count, whether it cut, and merged dropped ranges. parserInput then copies the kept bytes without
 * those ranges. The scan must come from the same bytes that parserInput is given, since its
 * offsets index into them.
 */
#include "mail/content/html_nesting_guard.h"

#include "mail/content/html_deep_nest.h"
#include "mail/content/html_tree_model.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace veltrano::content {
namespace {

using html_model::asciiLower;
using html_model::DeepNest;
using html_model::HtmlTag;

bool isAsciiWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tokenizer side of the scan (HTML Living Standard 13.2.5), reduced to
// what tells tags, comments and raw text apart; the tree model does the rest.
class Scanner {
public:
    Scanner(QByteArrayView input, const HtmlNestingLimits &limits)
        : _in(input.data()), _size(input.size()), _limits(limits), _model(limits)
    {
    }

    HtmlNestingScan run()
    {
        // Each iteration reads one token: a run of text up to the next "<", or one piece of
        // markup.
        while (_pos < _size) {
            const std::int64_t tokenStart = _pos;
            // A budget already used up cuts before the next token, so its bytes are not kept.
            if (_model.exhausted())
                return cutAt(tokenStart);
            if (_in[_pos] == '<')
                markup();
            else
                text();
            // When this token passed a budget, the cut falls at its start and the token itself is
            // not kept.
            if (_model.overflow())
                return cutAt(tokenStart);
            // A start tag of a raw-text element leaves its end-tag name here. Its content is
            // skipped whole, so a "<" inside a script is never read as a tag.
            if (const std::string raw = _model.takeRawText(); !raw.empty())
                skipRawText(raw);
            // After plaintext no end tag ends the text, so the scan stops and keeps all of the
            // input.
            if (_model.plaintext())
                break;
        }
        _scan.keptBytes = _size;
        return std::move(_scan);
    }

private:
    // Ranges at or past the cut are removed and the last one is clipped, so every range lies
    // inside the kept bytes: [10,20) and [30,40) cut at 35 become [10,20) and [30,35).
    HtmlNestingScan cutAt(std::int64_t at)
    {
        _scan.keptBytes = at;
        _scan.cut = true;
        while (!_scan.dropped.empty() && _scan.dropped.back().first >= at)
            _scan.dropped.pop_back();
        if (!_scan.dropped.empty())
            _scan.dropped.back().second = std::min(_scan.dropped.back().second, at);
        return std::move(_scan);
    }

    // Ranges come in increasing order; one that starts where the last one ended extends it, so
    // [5,9) then [9,14) give [5,14).
    void drop(std::int64_t from, std::int64_t to)
    {
        if (!_scan.dropped.empty() && _scan.dropped.back().second == from)
            _scan.dropped.back().second = to;
        else
            _scan.dropped.emplace_back(from, to);
    }

    void startTag(const HtmlTag &tag, std::int64_t start)
    {
        // Dropped tags never reach the model, which only sees tags the parser will see. DropRest
        // drops everything left and moves to the end, which ends the run loop.
        if (_deep.active() || _model.mayPassDepth(tag)) {
            switch (_deep.start(tag, _model)) {
            case DeepNest::Action::Pass: break;
            case DeepNest::Action::Drop: drop(start, _pos); return;
            case DeepNest::Action::DropRawText:
                skipRawText(tag.name);
                drop(start, _pos);
                return;
            case DeepNest::Action::DropRest:
                drop(start, _size);
                _pos = _size;
                return;
            }
        }
        _model.startTag(tag);
    }

    void endTag(const HtmlTag &tag, std::int64_t start)
    {
        // While deep nesting is active, an end tag the helper does not pass is dropped and never
        // closes anything in the model.
        if (_deep.active() && _deep.end(tag, _model) != DeepNest::Action::Pass) {
            drop(start, _pos);
            return;
        }
        _model.endTag(tag);
    }

    std::int64_t find(std::string_view needle, std::int64_t from) const
    {
        const std::string_view hay(_in, _size);
        const auto at = hay.find(needle, size_t(from));
        return at == std::string_view::npos ? -1 : std::int64_t(at);
    }

    void skipPast(char c)
    {
        while (_pos < _size && _in[_pos] != c)
            ++_pos;
        if (_pos < _size)
            ++_pos;
    }

    void text()
    {
        const std::int64_t start = _pos;
        bool blank = true;
        while (_pos < _size && _in[_pos] != '<') {
            blank = blank && isAsciiWhitespace(_in[_pos]);
            ++_pos;
        }
        // True only for a non-empty run of ASCII whitespace; any other byte makes the run count as
        // text.
        _model.characters(blank && _pos > start);
    }

    void markup()
    {
        const std::int64_t start = _pos;
        const std::int64_t rest = _size - _pos;
        const char next = rest > 1 ? _in[_pos + 1] : '\0';
        if (rest >= 4 && std::string_view(_in + _pos, 4) == "<!--") {
            comment();
        } else if (next == '!' || next == '?') {
            // Doctype, bogus comment, or CDATA read as a bogus comment: the
            // shortest reading, so that no real tag is ever skipped.
            skipPast('>');
        } else if (next == '/' && rest > 2 && isAsciiAlpha(_in[_pos + 2])) {
            HtmlTag tag;
            if (readTag(tag, _pos + 2, true))
                endTag(tag, start);
        } else if (next == '/' && rest > 2 && _in[_pos + 2] == '>') {
            _pos += 3;
        } else if (next == '/' && rest > 2) {
            // "</" followed by neither a letter nor ">" is a bogus comment up to the next ">".
            skipPast('>');
        } else if (isAsciiAlpha(next)) {
            HtmlTag tag;
            if (readTag(tag, _pos + 1, false))
                startTag(tag, start);
        } else {
            // Any other "<" is literal text, as in "a < b".
            ++_pos;
            _model.characters(false);
        }
    }

    void comment()
    {
        // "<!-->" and "<!--->" are whole comments; otherwise the first "-->"
        // or "--!>" ends it, and EOF ends it too.
        std::int64_t body = _pos + 4;
        // "<!-->" ends at the ">" right after "<!--", and "<!--x-->" ends after the first "-->". A
        // comment that is never closed runs to the end of the input.
        if (body < _size && _in[body] == '>') {
            _pos = body + 1;
            return;
        }
        if (body + 1 < _size && _in[body] == '-' && _in[body + 1] == '>') {
            _pos = body + 2;
            return;
        }
        // One scan for whichever end comes first: looking for each end
        // through the rest of the input would cost the whole input per
        // comment.
        for (std::int64_t i = body; i + 2 < _size; ++i) {
            if (_in[i] != '-' || _in[i + 1] != '-')
                continue;
            if (_in[i + 2] == '>') {
                _pos = i + 3;
                return;
            }
            if (i + 3 < _size && _in[i + 2] == '!' && _in[i + 3] == '>') {
                _pos = i + 4;
                return;
            }
        }
        _pos = _size;
    }

    // Reads a tag from its name on; false when the input ends inside it (the
    // tokenizer then drops it). Attributes are kept only where the model
    // reads them: formatting elements (the Noah's Ark clause compares them,
    // and "font" breaks out of foreign content by them) and html and body
    // (merged into the root elements); the others are only counted.
    bool readTag(HtmlTag &tag, std::int64_t at, bool end)
    {
        tag.end = end;
        std::int64_t i = at;
        while (i < _size && !isAsciiWhitespace(_in[i]) && _in[i] != '/' && _in[i] != '>')
            tag.name.push_back(asciiLower(_in[i++]));
        const bool keep = !end
            && (html_model::formattingElements().count(tag.name) || tag.name == "html" || tag.name == "body");
        while (true) {
            while (i < _size && (isAsciiWhitespace(_in[i]) || _in[i] == '/')) {
                // A "/" directly before ">" marks the tag self-closing; any other "/" between
                // attributes is skipped.
                if (_in[i] == '/' && i + 1 < _size && _in[i + 1] == '>')
                    tag.selfClosing = true;
                ++i;
            }
            if (i >= _size) {
                _pos = _size;
                return false;
            }
            if (_in[i] == '>') {
                _pos = i + 1;
                return true;
            }
            const std::int64_t nameStart = i++; // the first character may be "=": part of the name
            while (i < _size && !isAsciiWhitespace(_in[i]) && _in[i] != '/' && _in[i] != '>' && _in[i] != '=')
                ++i;
            const std::int64_t nameEnd = i;
            while (i < _size && isAsciiWhitespace(_in[i]))
                ++i;
            std::int64_t valueStart = i;
            std::int64_t valueEnd = i;
            if (i < _size && _in[i] == '=') {
                ++i;
                while (i < _size && isAsciiWhitespace(_in[i]))
                    ++i;
                if (i < _size && (_in[i] == '"' || _in[i] == '\'')) {
                    const char quote = _in[i++];
                    // A quoted value without its closing quote means the input ends inside the
                    // tag, so the tag is not reported.
                    const auto close = static_cast<const char *>(std::memchr(_in + i, quote, size_t(_size - i)));
                    if (!close) {
                        _pos = _size;
                        return false;
                    }
                    valueStart = i;
                    valueEnd = close - _in;
                    i = valueEnd + 1;
                } else {
                    valueStart = i;
                    while (i < _size && !isAsciiWhitespace(_in[i]) && _in[i] != '>')
                        ++i;
                    valueEnd = i;
                }
            }
            ++tag.attributeCount;
            // attributeCount counts every attribute, while the kept list stops growing once it
            // holds more than maxAttributes entries.
            if (!keep || tag.attributes.size() > size_t(_limits.maxAttributes))
                continue;
            std::string name(_in + nameStart, size_t(nameEnd - nameStart));
            for (char &c : name)
                c = asciiLower(c);
            const bool seen = std::any_of(tag.attributes.begin(), tag.attributes.end(),
                                          [&](const auto &a) { return a.first == name; });
            // A repeated name keeps its first value, as the tokenizer does, so "<b x=1 x=2>" keeps
            // x=1.
            if (!seen)
                tag.attributes.emplace_back(std::move(name), std::string(_in + valueStart, size_t(valueEnd - valueStart)));
        }
    }

    // Skips raw text or RCDATA up to (and including) the end tag `name`.
    void skipRawText(std::string_view name)
    {
        std::int64_t i = _pos;
        while ((i = find("</", i)) >= 0) {
            std::int64_t j = i + 2;
            size_t k = 0;
            // The name is matched case-insensitively and then needs a delimiter or the end of
            // input. For "script", "</SCRIPT >" ends the text but "</scripts>" does not.
            while (k < name.size() && j < _size && asciiLower(_in[j]) == name[k]) {
                ++j;
                ++k;
            }
            if (k == name.size() && (j >= _size || isAsciiWhitespace(_in[j]) || _in[j] == '/' || _in[j] == '>')) {
                _pos = i;
                HtmlTag ignored;
                readTag(ignored, i + 2, true);
                return;
            }
            i += 2;
        }
        // With no matching end tag, the rest of the input is raw text.
        _pos = _size;
    }

    const char *_in;
    std::int64_t _size;
    // Held by reference, so the limits must outlive the scanner, as they do within
    // scanHtmlNesting.
    const HtmlNestingLimits &_limits;
    html_model::HtmlTreeModel _model;
    DeepNest _deep;
    HtmlNestingScan _scan;
    std::int64_t _pos = 0;
};

bool isReferenceChar(char c)
{
    return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '#';
}

// The text before a dropped range could join what follows it: a lone "<",
// or a character reference still open.
bool mayJoin(const QByteArray &out)
{
    if (out.isEmpty())
        return false;
    if (out.back() == '<')
        return true;
    // Looks back at most 64 bytes for a "&" preceded only by letters, digits and "#". "AT&amp"
    // before a dropped range gives true, "a b" gives false.
    for (qsizetype i = out.size() - 1; i >= 0 && out.size() - i <= 64; --i) {
        if (out[i] == '&')
            return true;
        if (!isReferenceChar(out[i]))
            return false;
    }
    return false;
}

} // namespace

HtmlNestingScan scanHtmlNesting(QByteArrayView utf8, const HtmlNestingLimits &limits)
{
    return Scanner(utf8, limits).run();
}

QByteArray parserInput(QByteArrayView utf8, const HtmlNestingScan &scan)
{
    QByteArray out;
    out.reserve(qsizetype(scan.keptBytes));
    std::int64_t at = 0;
    // Copies the bytes between ranges: input "ab<i>cd" with [2,5) dropped and keptBytes 7 gives
    // "abcd".
    for (const auto &[from, to] : scan.dropped) {
        out.append(utf8.sliced(at, from - at));
        // Without the empty comment, "&am" and "p;" on either side of a dropped tag would join
        // into a reference that was never in the input.
        if (mayJoin(out))
            out.append("<!---->");
        at = to;
    }
    out.append(utf8.sliced(at, scan.keptBytes - at));
    return out;
}

} // namespace veltrano::content
