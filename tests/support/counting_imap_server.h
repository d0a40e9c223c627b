#pragma once
// A small IMAP server over implicit TLS (the shared test CA's certificate)
// that signs in any LOGIN and counts what it is asked, for tests of
// connection reuse: connections, LOGINs, NOOPs and SELECTs. It answers
// LOGIN with the signed-in capabilities in its tagged OK, and knows
// CAPABILITY, NOOP, SELECT and LOGOUT; anything else gets BAD.
//
// dropConnections() closes every open connection, as a server that timed
// out idle clients would.

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <memory>

namespace veltrano::test {

class CountingImapServer {
public:
    CountingImapServer();
    ~CountingImapServer();
    CountingImapServer(const CountingImapServer &) = delete;
    CountingImapServer &operator=(const CountingImapServer &) = delete;

    QString host() const;
    quint16 port() const;

    int connections() const;
    int openConnections() const;
    int logins() const;
    int noops() const;
    int selects() const;
    // The user name of every LOGIN, in order.
    QStringList loginUsers() const;

    void dropConnections();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace veltrano::test
