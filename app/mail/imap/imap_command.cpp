/*
 * Collects a command's arguments as pieces, each marked as inline text or as a literal, and
 * renders them with a tag into the writes a connection sends. isQuotable decides which form
 * string() uses. mailbox() always quotes after modified UTF-7 encoding. render splits the command
 * wherever a synchronising literal must wait for the server's continuation.
 */
#include "mail/imap/imap_command.h"

#include "core/errors.h"
#include "mail/imap/modified_utf7.h"

#include <cstring>

namespace veltrano::imap {

namespace {

constexpr qsizetype kLiteralMinusLimit = 4096; // RFC 7888 §4

bool hasLineBreakOrNul(QByteArrayView text)
{
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

} // namespace

bool isQuotable(QByteArrayView text)
{
    for (char c : text) {
        // The cast makes bytes of 0x80 and above fail; such text goes as a literal instead.
        const uchar u = uchar(c);
        if (u == 0 || u >= 0x80 || c == '\r' || c == '\n')
            return false;
    }
    return true;
}

QByteArray quoted(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    for (char c : text) {
        // Only DQUOTE and backslash need escaping inside a quoted string.
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
    return out;
}

ImapCommand::ImapCommand(QByteArray name) : _name(std::move(name))
{
    // The name is checked once here, so render can append it without further tests.
    if (_name.isEmpty() || hasLineBreakOrNul(_name))
        throw ArgumentError(QStringLiteral("An IMAP command name must be a single line."));
}

ImapCommand &ImapCommand::raw(QByteArrayView text)
{
    // Empty text is refused as well, because it would render as two adjacent spaces.
    if (text.isEmpty() || hasLineBreakOrNul(text))
        throw ArgumentError(QStringLiteral("An IMAP command argument must be a single line."));
    _pieces.append({text.toByteArray(), false});
    return *this;
}

ImapCommand &ImapCommand::number(quint64 value)
{
    _pieces.append({QByteArray::number(value), false});
    return *this;
}

ImapCommand &ImapCommand::string(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && std::memchr(bytes.data(), '\0', size_t(bytes.size())) != nullptr)
        throw ArgumentError(QStringLiteral("An IMAP string cannot hold a NUL character."));
    // Quotable text is quoted now. Other text is kept raw and marked literal, so render writes its
    // byte count.
    if (isQuotable(bytes))
        _pieces.append({quoted(bytes), false});
    else
        _pieces.append({bytes.toByteArray(), true});
    return *this;
}

ImapCommand &ImapCommand::mailbox(const QString &name)
{
    // RFC 9051 §5.1: INBOX is case-insensitive; send it in its canonical form.
    if (name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        _pieces.append({QByteArrayLiteral("INBOX"), false});
    else
        _pieces.append({quoted(encodeModifiedUtf7(name)), false});
    return *this;
}

ImapCommand &ImapCommand::literal(QByteArray bytes)
{
    _pieces.append({std::move(bytes), true});
    return *this;
}

ImapCommand &ImapCommand::redactAs(QString logText)
{
    _logText = std::move(logText);
    return *this;
}

QList<ImapCommand::Write> ImapCommand::render(QByteArrayView tag, LiteralMode mode) const
{
    QList<Write> writes;
    QByteArray current = tag.toByteArray();
    current.append(' ').append(_name);
    for (const Piece &piece : _pieces) {
        current.append(' ');
        if (!piece.literal) {
            current.append(piece.bytes);
            continue;
        }
        // With NonSyncSmall a 4,096-byte literal is sent as "{4096+}", but a 5,000-byte one
        // becomes "{5000}".
        const bool nonSync = mode == LiteralMode::NonSync
                             || (mode == LiteralMode::NonSyncSmall && piece.bytes.size() <= kLiteralMinusLimit);
        current.append('{').append(QByteArray::number(piece.bytes.size()));
        current.append(nonSync ? "+}\r\n" : "}\r\n");
        // For a synchronising literal the buffer ending in "}\r\n" becomes its own write that
        // awaits "+". The literal bytes start the next buffer.
        if (!nonSync) {
            writes.append({std::move(current), true});
            current.clear();
        }
        current.append(piece.bytes);
    }
    // A command without literals is a single write, e.g. tag "A1" with NOOP gives "A1 NOOP\r\n".
    current.append("\r\n");
    writes.append({std::move(current), false});
    return writes;
}

} // namespace veltrano::imap
