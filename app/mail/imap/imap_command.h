#pragma once
// One command as the client sends it, without its tag. Arguments are added
// through methods that apply the quoting rules, so no caller's text can end
// a command early or start another (RFC 9051 §4.3, §9):
//   - a string that is 7-bit and free of CR and LF is quoted, with "\" and
//     DQUOTE escaped;
//   - a string with 8-bit bytes, CR or LF goes as a literal;
//   - a string with NUL cannot be sent (CHAR8 excludes it) and is refused;
//   - a mailbox name is encoded in modified UTF-7 first, so it is always
//     quoted.
// Literals are synchronising unless the server allows otherwise
// (LITERAL+ / LITERAL-, RFC 7888); see render().

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace veltrano::imap {

enum class LiteralMode {
    Synchronizing,  // "{n}": wait for "+" before the bytes
    NonSyncSmall,   // LITERAL-: "{n+}" up to 4,096 bytes, "{n}" above
    NonSync,        // LITERAL+: "{n+}" always
};

class ImapCommand {
public:
    // `name` is the command's keyword(s), e.g. "UID FETCH".
    explicit ImapCommand(QByteArray name);

    const QByteArray &name() const { return _name; }

    // An atom the caller vouches for (keywords, sequence sets, item lists
    // built by this library); refused when it holds CR, LF or NUL.
    ImapCommand &raw(QByteArrayView text);
    ImapCommand &number(quint64 value);
    ImapCommand &string(QByteArrayView bytes);
    ImapCommand &mailbox(const QString &name);
    // Always a literal (message bodies of APPEND).
    ImapCommand &literal(QByteArray bytes);

    // The text that stands for the whole command in traces and logs
    // (sign-in commands), e.g. "LOGIN (redacted)".
    ImapCommand &redactAs(QString logText);
    const std::optional<QString> &logText() const { return _logText; }

    // One write of the rendered command; after a write with
    // awaitContinuation the server's "+" is due before the next one.
    struct Write {
        QByteArray bytes;
        bool awaitContinuation = false;
    };
    QList<Write> render(QByteArrayView tag, LiteralMode mode) const;

private:
    struct Piece {
        QByteArray bytes;
        bool literal = false;
    };
    QByteArray _name;
    QList<Piece> _pieces;
    std::optional<QString> _logText;
};

// quoted = DQUOTE *QUOTED-CHAR DQUOTE, for 7-bit text without CR, LF, NUL.
QByteArray quoted(QByteArrayView text);
// Whether `text` can go as a quoted string.
bool isQuotable(QByteArrayView text);

} // namespace veltrano::imap
