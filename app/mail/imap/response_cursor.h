#pragma once
// Reads the tokens of one framed response (see ResponseFramer). Every
// failure throws ImapFormatError; the framer has already made sure that the
// bytes of all literals are present, and the cursor checks it again.
//
// RFC 9051 §9, with the leniency real servers need noted where it applies:
//   atom          = 1*ATOM-CHAR
//   ATOM-CHAR     = <any CHAR except atom-specials>
//   atom-specials = "(" / ")" / "{" / SP / CTL / list-wildcards /
//                   quoted-specials / resp-specials
//     accepted here as well: "\" "%" "*" (flags such as \Seen and \*, LIST
//     patterns) and 8-bit bytes (raw UTF-8 names); "[" too, except where a
//     FETCH item name ends at its section.
//   astring       = 1*ASTRING-CHAR / string;  ASTRING-CHAR = ATOM-CHAR / "]"
//   string        = quoted / literal
//   quoted        = DQUOTE *QUOTED-CHAR DQUOTE
//   QUOTED-CHAR   = <any TEXT-CHAR except quoted-specials> / "\" quoted-specials
//     (a backslash before any other character is taken as that character)
//   literal       = "{" number64 ["+"] "}" CRLF *CHAR8
//   literal8      = "~{" number64 "}" CRLF *OCTET        (RFC 3516)
//   nstring       = string / nil

#include "mail/imap/imap_keyword.h"
#include "mail/imap/imap_value.h"
#include "mail/imap/response_limits.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

namespace veltrano::imap {

// ATOM-CHAR with the leniency above.
inline bool isAtomChar(uchar c)
{
    return c > 0x20 && c != 0x7F && c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
}

class ResponseCursor {
public:
    ResponseCursor(QByteArrayView frame, const ResponseLimits &limits);

    // The primitives below run for every token of every response, so they
    // are inline; their failures are not.
    bool atEnd() const { return _pos >= _end; }
    char peek() const { return atEnd() ? '\0' : _data[_pos]; }
    bool consume(char c)
    {
        if (atEnd() || _data[_pos] != c)
            return false;
        ++_pos;
        return true;
    }
    // At a quoted string, a literal or a literal8.
    bool atString() const;
    void expect(char c)
    {
        if (!consume(c))
            failExpected(c);
    }
    // One SP; repeated spaces are accepted.
    void expectSpace()
    {
        if (!skipSpaces())
            failExpectedSpace();
    }
    bool skipSpaces()
    {
        const qsizetype start = _pos;
        while (!atEnd() && _data[_pos] == ' ')
            ++_pos;
        return _pos > start;
    }

    QByteArrayView atom() { return takeWhile(isAtomChar, "an atom"); }
    QByteArrayView astringAtom();
    // Atom characters up to "[" or any atom-special: a FETCH item name.
    QByteArrayView itemName()
    {
        return takeWhile([](uchar c) { return isAtomChar(c) && c != '['; }, "a FETCH item");
    }
    // The text of a section up to its "]", which is consumed: "1.2",
    // "HEADER.FIELDS (FROM TO)".
    QByteArrayView sectionText();
    quint64 number()
    {
        const qsizetype start = _pos;
        quint64 value = 0;
        // At most 19 digits: every such number fits 64 bits, and the range
        // check below bounds it to number64 (RFC 9051 §9).
        while (!atEnd() && _data[_pos] >= '0' && _data[_pos] <= '9') {
            if (_pos - start >= 19)
                failNumberTooLarge(start);
            value = value * 10 + quint64(_data[_pos] - '0');
            ++_pos;
        }
        if (_pos == start)
            failExpectedNumber();
        if (value > quint64(std::numeric_limits<qint64>::max()))
            failNumberTooLarge(start);
        return value;
    }
    // nz-number that fits 32 bits: sequence numbers and UIDs.
    quint32 nzNumber32()
    {
        const qsizetype start = _pos;
        const quint64 value = number();
        if (value == 0 || value > std::numeric_limits<quint32>::max())
            failNumberOutOfRange(start);
        return quint32(value);
    }
    QByteArray string();
    QByteArray astring();
    std::optional<QByteArray> nstring();
    ImapValue value() { return valueAt(0); }
    // A parenthesised list of atoms ("(" [atom *(SP atom)] ")", a flag
    // list), each handed to `each` as it is read, without building values:
    // `notAList` when no list starts here, `notAnAtom` for NIL, a string or
    // a list in it, and the list bound of value().
    template <typename Each> void atomList(const QString &notAList, const QString &notAnAtom, Each each)
    {
        if (!consume('('))
            fail(notAList);
        skipSpaces();
        for (int count = 0; !consume(')'); ++count) {
            if (atEnd())
                fail(QStringLiteral("unterminated list"));
            if (peek() == '(' || atString())
                fail(notAnAtom);
            if (count >= _limits.maxListItems)
                fail(QStringLiteral("list longer than %1 items").arg(_limits.maxListItems));
            const QByteArrayView word = atom();
            if (isKeyword(word, "NIL"))
                fail(notAnAtom);
            each(word);
            if (!skipSpaces() && peek() != ')')
                fail(QStringLiteral("expected a space or \")\" at byte %1").arg(_pos));
        }
    }
    // Everything up to the end of the response.
    QByteArrayView rest();
    // The same without consuming it, and consuming `count` bytes of it.
    QByteArrayView ahead() const { return _data.sliced(_pos, _end - _pos); }
    void skip(qsizetype count) { _pos += std::min(count, _end - _pos); }

    [[noreturn]] void fail(const QString &reason) const;

private:
    template <typename Accept> QByteArrayView takeWhile(Accept accept, const char *what)
    {
        const qsizetype start = _pos;
        while (!atEnd() && accept(uchar(_data[_pos])))
            ++_pos;
        if (_pos == start)
            failExpectedToken(what);
        return _data.sliced(start, _pos - start);
    }
    [[noreturn]] void failExpected(char c) const;
    [[noreturn]] void failExpectedSpace() const;
    [[noreturn]] void failExpectedToken(const char *what) const;
    [[noreturn]] void failExpectedNumber() const;
    [[noreturn]] void failNumberTooLarge(qsizetype start) const;
    [[noreturn]] void failNumberOutOfRange(qsizetype start) const;
    ImapValue valueAt(int depth);
    QByteArray quoted();
    QByteArray literal();

    QByteArrayView _data;
    qsizetype _pos = 0;
    qsizetype _end = 0;
    const ResponseLimits &_limits;
};

} // namespace veltrano::imap
