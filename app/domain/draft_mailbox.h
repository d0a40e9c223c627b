#pragma once
// The identity of the IMAP mailbox a draft belongs to. A draft bound to one
// mailbox is never written into another, so the identity is strict: the
// host is kept in lower case and every field takes part in equality.
//
// JSON form, compact, keys in this order:
//   {"v": 1, "host": text, "port": integer, "username": text, "startTls": boolean}

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace veltrano {

class DraftMailbox {
public:
    static constexpr qsizetype maxHostLength = 253;
    static constexpr qsizetype maxUsernameLength = 1'024;
    static constexpr qsizetype maxTextLength = 8'192;

    // FormatError "Invalid draft mailbox identity." unless the host (as
    // given) is 1 to 253 characters of A-Z, a-z, 0-9, "." and "-", the port
    // is 1 to 65,535 and the user name 1 to 1,024 characters without
    // control characters.
    DraftMailbox(const QString &host, qint64 port, bool startTls, QString username);

    const QString &host() const { return _host; }
    const QString &username() const { return _username; }
    int port() const { return _port; }
    bool startTls() const { return _startTls; }

    bool operator==(const DraftMailbox &) const = default;

    QString encode() const;
    // Every refusal of a well-formed text is "Invalid draft mailbox
    // identity." (over-long, not an object of exactly the five keys, "v"
    // other than 1, a member of the wrong type, a value the constructor
    // refuses); a text that is not JSON fails with the parser's FormatError.
    static DraftMailbox decode(const QString &text);

private:
    QString _host;
    QString _username;
    int _port;
    bool _startTls;
};

// Combines host, port, username and startTls, in that order.
size_t qHash(const DraftMailbox &mailbox, size_t seed = 0) noexcept;

} // namespace veltrano

template <> struct std::hash<veltrano::DraftMailbox> {
    size_t operator()(const veltrano::DraftMailbox &mailbox) const noexcept { return veltrano::qHash(mailbox); }
};
