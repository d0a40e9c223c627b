#pragma once
// A plain TCP client for the application's loopback servers: connects to
// 127.0.0.1, sends bytes exactly as given (malformed ones included), and
// collects everything the server sends until it closes. Runs on the event
// loop; `then` runs once the exchange has ended (closed, refused or reset).
//
//     auto exchange = test::RawHttpExchange::start(port, "GET /x HTTP/1.1\r\n\r\n");
//     ASSERT_TRUE(test::waitUntil([&] { return exchange->finished(); }));
//     EXPECT_TRUE(exchange->response().startsWith("HTTP/1.1 404"));

#include <QByteArray>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace veltrano::test {

class RawHttpExchange {
public:
    static std::shared_ptr<RawHttpExchange> start(quint16 port, QByteArray request, std::function<void()> then = {});

    bool finished() const { return _finished; }
    // The socket connected (false when the port refused it).
    bool connected() const { return _connected; }
    const QByteArray &response() const { return _response; }
    // The status of the answer's first line, or 0 when there is none.
    int status() const;
    // The body after the head, or empty.
    QByteArray body() const;
    // A head field of the answer (name without regard to case), or empty.
    QByteArray header(const QByteArray &name) const;
    // Sends more bytes on the open connection.
    void send(const QByteArray &bytes) { _socket.write(bytes); }

private:
    RawHttpExchange() = default;
    void finish();

    QTcpSocket _socket;
    QByteArray _response;
    bool _connected = false;
    bool _finished = false;
    std::function<void()> _then;
};

} // namespace veltrano::test
