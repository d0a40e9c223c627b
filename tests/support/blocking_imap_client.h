#pragma once
// The baseline of the IMAP benchmarks: a minimal blocking client that signs
// in to the Dovecot fixture over implicit TLS with LOGIN, sends commands as
// given and only counts the bytes of each answer until its tagged line. No
// parsing, no coroutines: what the session's own work is compared against.

#include <QByteArray>
#include <QSslSocket>

namespace veltrano::test {

class DovecotServer;

class BlockingImapClient {
public:
    // Connects and signs in as alice; throws std::runtime_error on failure.
    explicit BlockingImapClient(const DovecotServer &server);

    // Sends `tag SP text CRLF` and returns the bytes of the answer, which
    // `record`, when given, receives too.
    qint64 roundTrip(const QByteArray &text, QByteArray *record = nullptr);

private:
    // Reads until a whole line that begins with `lineStart` has arrived.
    qint64 readUntil(const QByteArray &lineStart, QByteArray *record = nullptr);

    QSslSocket _socket;
    int _tags = 0;
};

} // namespace veltrano::test
