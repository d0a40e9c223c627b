/*
 * Reads the tokens of one framed response left to right, moving a single position through the
 * frame. The constructor trims the final line break. Each reader either returns its token or
 * throws ImapFormatError through fail(). Strings come out as quoted strings or literals, whose
 * size is checked against the limits and the bytes left. valueAt builds nested ImapValue trees
 * within the depth and item limits.
 */
#include "mail/imap/response_cursor.h"

#include "mail/imap/imap_error.h"

#include <limits>

namespace veltrano::imap {

bool ResponseCursor::atString() const
{
    const char c = peek();
    // "~" counts only when "{" follows, as in a literal8.
    return c == '"' || c == '{' || (c == '~' && _pos + 1 < _end && _data[_pos + 1] == '{');
}

ResponseCursor::ResponseCursor(QByteArrayView frame, const ResponseLimits &limits)
    : _data(frame), _end(frame.size()), _limits(limits)
{
    // LF is stripped before CR, so a frame ending in CRLF or in a bare LF loses its terminator,
    // and literal bytes before it stay.
    if (_end > 0 && _data[_end - 1] == '\n')
        --_end;
    if (_end > 0 && _data[_end - 1] == '\r')
        --_end;
}

void ResponseCursor::fail(const QString &reason) const { throw ImapFormatError(reason); }

void ResponseCursor::failExpected(char c) const
{
    fail(QStringLiteral("expected \"%1\" at byte %2").arg(QLatin1Char(c)).arg(_pos));
}

void ResponseCursor::failExpectedSpace() const { fail(QStringLiteral("expected a space at byte %1").arg(_pos)); }

void ResponseCursor::failExpectedToken(const char *what) const
{
    fail(QStringLiteral("expected %1 at byte %2").arg(QLatin1String(what)).arg(_pos));
}

void ResponseCursor::failExpectedNumber() const { fail(QStringLiteral("expected a number at byte %1").arg(_pos)); }

void ResponseCursor::failNumberTooLarge(qsizetype start) const
{
    fail(QStringLiteral("number too large at byte %1").arg(start));
}

void ResponseCursor::failNumberOutOfRange(qsizetype start) const
{
    fail(QStringLiteral("number out of range at byte %1").arg(start));
}

QByteArrayView ResponseCursor::astringAtom()
{
    return takeWhile([](uchar c) { return isAtomChar(c) || c == ']'; }, "an astring");
}

QByteArrayView ResponseCursor::sectionText()
{
    const qsizetype start = _pos;
    // An empty section, as in "BODY[]", gives empty text; only control bytes and a missing "]"
    // fail.
    while (!atEnd() && _data[_pos] != ']') {
        const uchar c = uchar(_data[_pos]);
        if (c < 0x20 || c == 0x7F)
            fail(QStringLiteral("control byte in a section at byte %1").arg(_pos));
        ++_pos;
    }
    const QByteArrayView text = _data.sliced(start, _pos - start);
    expect(']');
    return text;
}

QByteArray ResponseCursor::quoted()
{
    expect('"');
    QByteArray out;
    for (;;) {
        if (atEnd())
            fail(QStringLiteral("unterminated quoted string"));
        const char c = _data[_pos++];
        if (c == '"')
            return out;
        if (c == '\r' || c == '\n')
            fail(QStringLiteral("line break in a quoted string at byte %1").arg(_pos - 1));
        // A backslash takes the next byte as it is, whatever that byte is.
        if (c == '\\') {
            if (atEnd())
                fail(QStringLiteral("unterminated quoted string"));
            out.append(_data[_pos++]);
        } else {
            out.append(c);
        }
    }
}

QByteArray ResponseCursor::literal()
{
    // "~" and "+" are optional and CR may be missing, but LF must follow "}".
    consume('~');
    expect('{');
    const quint64 size = number();
    consume('+');
    expect('}');
    consume('\r');
    if (!consume('\n'))
        fail(QStringLiteral("literal announcement not at a line end"));
    // The size is compared as an unsigned number before the cast, so a huge announced size cannot
    // turn negative and slip past the bytes-left check.
    if (size > quint64(_limits.maxLiteralBytes) || qsizetype(size) > _end - _pos)
        fail(QStringLiteral("literal of %1 bytes exceeds the response").arg(size));
    const QByteArray bytes = _data.sliced(_pos, qsizetype(size)).toByteArray();
    _pos += qsizetype(size);
    return bytes;
}

QByteArray ResponseCursor::string()
{
    if (!atString())
        fail(QStringLiteral("expected a string at byte %1").arg(_pos));
    return peek() == '"' ? quoted() : literal();
}

QByteArray ResponseCursor::astring()
{
    if (atString())
        return string();
    return astringAtom().toByteArray();
}

std::optional<QByteArray> ResponseCursor::nstring()
{
    if (atString())
        return string();
    // atom() throws when no atom starts here, so an empty position is an error and not NIL.
    const QByteArrayView word = atom();
    if (isKeyword(word, "NIL"))
        return std::nullopt;
    // Lenient: an atom where a string is due.
    return word.toByteArray();
}

ImapValue ResponseCursor::valueAt(int depth)
{
    ImapValue v;
    const char c = peek();
    if (c == '(') {
        // value() starts at depth 0, so with maxDepth 2 the text "((x))" is read, while the third
        // list in "(((x)))" fails.
        if (depth >= _limits.maxDepth)
            fail(QStringLiteral("lists nested deeper than %1").arg(_limits.maxDepth));
        ++_pos;
        v.type = ImapValue::Type::List;
        // Accepts spaces after "(", as in "( a b)".
        skipSpaces();
        while (!consume(')')) {
            if (atEnd())
                fail(QStringLiteral("unterminated list"));
            // Checked before reading the item, so at most maxListItems items are stored.
            if (int(v.items.size()) >= _limits.maxListItems)
                fail(QStringLiteral("list longer than %1 items").arg(_limits.maxListItems));
            v.items.push_back(valueAt(depth + 1));
            // Items are separated by SP; ")" may follow directly, and so may
            // "(" (body-type-mpart = 1*body SP media-subtype has no SP
            // between the bodies).
            if (!skipSpaces() && peek() != ')' && peek() != '(')
                fail(QStringLiteral("expected a space or \")\" at byte %1").arg(_pos));
        }
        return v;
    }
    if (atString()) {
        v.type = ImapValue::Type::String;
        v.text = string();
        return v;
    }
    const QByteArrayView word = atom();
    // NIL leaves the default Nil type and empty text.
    if (isKeyword(word, "NIL"))
        return v;
    v.type = ImapValue::Type::Atom;
    v.text = word.toByteArray();
    return v;
}

QByteArrayView ResponseCursor::rest()
{
    // Moves the position to the end, so atEnd() is true afterwards.
    const QByteArrayView text = _data.sliced(_pos, _end - _pos);
    _pos = _end;
    return text;
}

} // namespace veltrano::imap
