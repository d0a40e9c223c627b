#pragma once
// Bytes in, typed responses out, with no I/O: the framer collects one whole
// response, then it is parsed. The caller feeds whatever the socket gave
// and asks for responses until it answers NeedMore; Malformed is final for
// the stream (until reset()).

#include "mail/imap/imap_response.h"
#include "mail/imap/response_framer.h"

#include <QString>

namespace veltrano::imap {

class ResponseParser {
public:
    enum class Status { Response, NeedMore, Malformed };

    explicit ResponseParser(ResponseLimits limits = {});

    void feed(QByteArrayView bytes) { _framer.feed(bytes); }
    Status next();
    // The response of the last next() that answered Response.
    ImapResponse &response() { return _response; }
    // Its bytes as received, until the next feed(), next() or reset().
    QByteArrayView raw() const { return _framer.frame(); }
    const QString &error() const { return _error; }

    void reset();
    qsizetype bufferedBytes() const { return _framer.bufferedBytes(); }

private:
    ResponseFramer _framer;
    ImapResponse _response;
    FlagListMemo _flagLists;
    QString _error;
    bool _failed = false;
};

// Parses one framed response; throws ImapFormatError. `flagLists`, when
// given, serves FETCH flag lists that repeat (see FlagListMemo).
ImapResponse parseResponse(QByteArrayView frame, const ResponseLimits &limits, FlagListMemo *flagLists = nullptr);

} // namespace veltrano::imap
