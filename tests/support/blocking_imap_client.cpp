/*
 * Drives one TLS socket synchronously: the constructor waits for the greeting and logs in, then
 * each roundTrip tags a command and reads until the line that carries that tag, counting every
 * byte read on the way.
 */
#include "support/blocking_imap_client.h"

#include "support/dovecot_server.h"

#include <algorithm>
#include <stdexcept>

namespace veltrano::test {

BlockingImapClient::BlockingImapClient(const DovecotServer &server)
{
    _socket.setSslConfiguration(server.clientTls());
    _socket.connectToHostEncrypted(server.host(), server.implicitTlsPort());
    if (!_socket.waitForEncrypted(30000))
        throw std::runtime_error("baseline client: no TLS connection");
    readUntil("* OK");
    roundTrip("LOGIN alice secret");
}

qint64 BlockingImapClient::roundTrip(const QByteArray &text, QByteArray *record)
{
    // Tags run B1, B2, and so on; the login takes B1, so the first command a caller sends is B2.
    const QByteArray tag = 'B' + QByteArray::number(++_tags);
    _socket.write(tag + ' ' + text + "\r\n");
    return readUntil(tag + ' ', record);
}

qint64 BlockingImapClient::readUntil(const QByteArray &lineStart, QByteArray *record)
{
    // Only the first lineStart.size() bytes of each line are kept, even when a line is split
    // across reads, so a match is decided only once that line's line feed has arrived.
    QByteArray prefix; // the first bytes of the current line
    qint64 total = 0;
    for (;;) {
        if (!_socket.bytesAvailable() && !_socket.waitForReadyRead(60000))
            throw std::runtime_error("baseline client: no answer");
        const QByteArray chunk = _socket.readAll();
        // The count covers whole chunks, so bytes that arrive after the tagged line in the same
        // read are counted too.
        total += chunk.size();
        if (record)
            record->append(chunk);
        qsizetype at = 0;
        while (at < chunk.size()) {
            const qsizetype lf = chunk.indexOf('\n', at);
            const qsizetype end = lf < 0 ? chunk.size() : lf;
            if (prefix.size() < lineStart.size())
                prefix.append(chunk.mid(at, std::min(end - at, lineStart.size() - prefix.size())));
            if (lf < 0)
                break;
            if (prefix == lineStart)
                return total;
            prefix.clear();
            at = lf + 1;
        }
    }
}

} // namespace veltrano::test
