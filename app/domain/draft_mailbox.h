#pragma once
// The identity of the IMAP mailbox a draft belongs to. The host is kept in
// lower case; two values are equal when all four fields are equal.

#include <QHashFunctions>
#include <QString>

namespace veltrano {

class DraftMailbox {
public:
    // Fails with FormatError "Invalid draft mailbox identity." unless the
    // host (as given) is 1 to 253 characters of A-Z, a-z, 0-9, "." and "-",
    // the port lies in 1..65535 and the user name has 1 to 1,024 characters
    // without control characters.
    DraftMailbox(const QString &host, qint64 port, bool startTls, QString username);

    const QString &host() const { return _host; }
    int port() const { return _port; }
    bool startTls() const { return _startTls; }
    const QString &username() const { return _username; }

    bool operator==(const DraftMailbox &) const = default;

private:
    QString _host;
    QString _username;
    int _port;
    bool _startTls;
};

// Combines host, port, user name and STARTTLS flag, in this order.
size_t qHash(const DraftMailbox &mailbox, size_t seed = 0) noexcept;

} // namespace veltrano
