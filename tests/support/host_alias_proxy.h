#pragma once
// Lets client sockets of the test process reach rigs on loopback under host
// names that no resolver knows, for code whose rules look at the host name
// (a provider's IMAP host pattern). While an object lives, the process's
// proxy factory sends connections to the aliased names, and only those,
// through a small in-process SOCKS5 proxy (RFC 1928: no authentication,
// CONNECT only) that connects them to loopback at the port asked for. Every
// other connection, and every listening server, goes direct.
//
// TLS is end to end: the client still verifies the rig's certificate
// against the aliased name (TestCertificates' trusted identity includes
// kYahooTestHost).
//
// One object at a time; single-threaded.

#include <QString>
#include <QStringList>

#include <memory>

namespace veltrano::test {

// A name that the Yahoo host rule matches (".test" is reserved for
// testing, RFC 6761).
inline constexpr char kYahooTestHost[] = "imap.yahoo.test";

class HostAliasProxy {
public:
    explicit HostAliasProxy(QStringList names = {QString::fromLatin1(kYahooTestHost)});
    ~HostAliasProxy();
    HostAliasProxy(const HostAliasProxy &) = delete;
    HostAliasProxy &operator=(const HostAliasProxy &) = delete;

    // Connections the proxy accepted so far.
    int connections() const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace veltrano::test
