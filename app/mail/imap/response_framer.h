#pragma once
// Splits the server's byte stream into whole responses before anything is
// parsed (RFC 9051 §7: a response is one line, or several lines joined by
// literals "{n}" CRLF followed by n bytes). It is resumable: bytes may arrive
// in chunks of any size, including one byte at a time, and each byte is
// scanned once.
//
// Status and continuation lines ("* OK ...", "tag NO ...", "+ ...") end at
// their first line break: their text is resp-text, in which "{n}" is not a
// literal. Every other response may carry literals.
//
// After a Malformed answer the stream is unusable: the framer keeps
// answering Malformed until reset().

#include "mail/imap/response_limits.h"

#include <QByteArray>
#include <QString>

namespace veltrano::imap {

class ResponseFramer {
public:
    enum class Status { Complete, NeedMore, Malformed };

    explicit ResponseFramer(ResponseLimits limits = {});

    void feed(QByteArrayView bytes);
    // Frames the next response. On Complete, frame() holds its bytes (lines
    // with their terminators and literal contents) until the next call of
    // next(), feed() or reset().
    Status next();
    QByteArrayView frame() const { return QByteArrayView(_buffer).sliced(_frameStart, _frameEnd - _frameStart); }
    const QString &error() const { return _error; }

    // Drops every buffered byte and any failure (used after STARTTLS: no byte
    // received before TLS may be read after it).
    void reset();
    // Bytes received and not yet handed out as a frame.
    qsizetype bufferedBytes() const { return _buffer.size() - (_handedOut ? _frameEnd : _start); }
    const ResponseLimits &limits() const { return _limits; }

private:
    Status fail(QString reason);
    void release();

    ResponseLimits _limits;
    QByteArray _buffer;
    qsizetype _start = 0;      // first byte of the response being framed
    qsizetype _lineStart = 0;  // first byte of the current line
    qsizetype _scan = 0;       // where the search for LF resumes
    qsizetype _literalEnd = -1; // >= 0 while inside a literal
    bool _literalsAllowed = true;
    qsizetype _frameStart = 0;
    qsizetype _frameEnd = 0;
    bool _handedOut = false;   // frame() is valid; its bytes go at the next call
    bool _failed = false;
    QString _error;
};

} // namespace veltrano::imap
