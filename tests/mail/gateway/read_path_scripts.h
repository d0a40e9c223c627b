#pragma once
// Scripted IMAP conversations for the read-path tests: the sign-ins, the
// folder selection, and FETCH answers carrying literals, with tags numbered
// as the client numbers its commands.

#include "support/scripted_peer.h"
#include "body_structure_text.h"

#include <QString>
#include <QStringList>

namespace veltrano::gateway::test_support {

class Conversation {
public:
    enum class SignIn {
        Login, // LOGIN, the signed-in capabilities in the tagged OK
        Yahoo, // CAPABILITY, LOGIN (no AUTH=PLAIN offered), CAPABILITY
    };

    explicit Conversation(SignIn signIn = SignIn::Login)
    {
        if (signIn == SignIn::Login) {
            _lines << "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready";
            command(R"(LOGIN "alice" "secret")", {}, "OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] signed in");
        } else {
            _lines << "S: * OK [CAPABILITY IMAP4rev1] ready";
            command("CAPABILITY", {"S: * CAPABILITY IMAP4rev1"});
            command(R"(LOGIN "alice" "secret")");
            command("CAPABILITY", {"S: * CAPABILITY IMAP4rev1"});
        }
    }

    // The client sends `text` under the next tag; the server answers with
    // `replies` (script lines) and the tagged `status`.
    Conversation &command(const QString &text, const QStringList &replies = {}, const QString &status = "OK done")
    {
        const QString tag = nextTag();
        _lines << "C: " + tag + ' ' + text;
        _lines << replies;
        _lines << "S: " + tag + ' ' + status;
        return *this;
    }
    // The client sends `text`; the server then stays silent, or closes.
    Conversation &stall(const QString &text) { return last(text, QStringLiteral("WAIT")); }
    Conversation &drop(const QString &text) { return last(text, QStringLiteral("X")); }

    Conversation &select(quint32 validity = 42)
    {
        return command("SELECT INBOX", {"S: * 3 EXISTS", QStringLiteral("S: * OK [UIDVALIDITY %1] ok").arg(validity)},
                       "OK [READ-WRITE] selected");
    }
    Conversation &noop() { return command("NOOP"); }

    QString script() const { return _lines.join(u'\n'); }

private:
    Conversation &last(const QString &text, const QString &then)
    {
        _lines << "C: " + nextTag() + ' ' + text << then;
        return *this;
    }
    QString nextTag() { return QStringLiteral("A%1").arg(++_tags, 4, 10, QLatin1Char('0')); }

    QStringList _lines;
    int _tags = 0;
};

// An R: line that sends the bytes as they are (8-bit bytes escaped too).
inline QString rawLine(const QByteArray &bytes)
{
    QString out = QStringLiteral("R: ");
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '\\')
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QChar(u);
    }
    return out;
}

// One FETCH answer for message 1 with `items` and each section's content
// as a literal.
inline QString fetchReply(const QByteArray &items, const QList<std::pair<QByteArray, QByteArray>> &sections)
{
    QByteArray raw = "* 1 FETCH (" + items;
    for (const auto &[section, bytes] : sections)
        raw += " BODY[" + section + "] {" + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
    return rawLine(raw + ")\r\n");
}

inline QString structureReply(const QByteArray &structure, std::optional<qint64> size = 500,
                              const QByteArray &flags = "()")
{
    const QByteArray sized = size ? " RFC822.SIZE " + QByteArray::number(*size) : QByteArray();
    return "S: * 1 FETCH (UID 7 FLAGS " + QString::fromLatin1(flags + sized + " BODYSTRUCTURE " + structure) + ')';
}

} // namespace veltrano::gateway::test_support
