#pragma once
// The head of one HTTP/1.1 request (RFC 9112 sections 2 to 5), read from
// bytes as they arrive, without any I/O, for the application's own small
// servers (the loopback redirect of a browser sign-in).
//
//   request-line = method SP request-target SP HTTP-version CRLF
//   field-line   = field-name ":" OWS field-value OWS CRLF
//   head         = request-line *( field-line ) CRLF
//
// Deliberately strict, because anything on the machine may connect: lines
// end in CRLF, the method is a token, the target is in origin-form ("/" and
// visible ASCII, section 3.2.1), the version is HTTP/1.0 or HTTP/1.1, field
// names are tokens, field values hold no control characters, and line
// folding (obs-fold, section 5.2) is refused. The whole head, its final
// empty line included, must fit in the byte limit; a head that would pass it
// is TooLarge however it continues. Bytes after the head (a body, another
// request) are not looked at.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace veltrano::net {

struct HttpRequestHead {
    QByteArray method;
    QByteArray target; // origin-form: absolute path and optional "?" query
    QByteArray version;
    QList<std::pair<QByteArray, QByteArray>> fields; // names as sent, values without surrounding OWS

    QByteArray path() const;  // the target up to "?"
    QByteArray query() const; // after the first "?", empty when none
};

class HttpRequestHeadReader {
public:
    enum class Status { NeedMore, Complete, Malformed, TooLarge };

    static constexpr qsizetype kDefaultMaxHeadBytes = 8'192;
    static constexpr int kMaxFields = 100;

    explicit HttpRequestHeadReader(qsizetype maxHeadBytes = kDefaultMaxHeadBytes) : _maxHeadBytes(maxHeadBytes) {}

    // Takes the next bytes. Once the status is not NeedMore it stays as it
    // is and further bytes are ignored.
    Status feed(QByteArrayView bytes);
    Status status() const { return _status; }
    // How many more bytes the head may still take.
    qsizetype room() const { return _status == Status::NeedMore ? _maxHeadBytes - _buffer.size() : 0; }
    // Valid when the status is Complete.
    const HttpRequestHead &head() const { return _head; }

private:
    Status parse(QByteArrayView head);

    qsizetype _maxHeadBytes;
    QByteArray _buffer;
    Status _status = Status::NeedMore;
    HttpRequestHead _head;
};

} // namespace veltrano::net
