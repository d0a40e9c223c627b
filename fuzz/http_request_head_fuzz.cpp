// The request-head reader of the loopback sign-in server on arbitrary bytes
// (anything on the machine may connect to it). The outcome must not depend
// on how the bytes are cut into pieces, a complete head must satisfy the
// grammar the server relies on, and no head past the limit is accepted.
#include "core/net/http_request_head.h"

#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>

using veltrano::net::HttpRequestHead;
using veltrano::net::HttpRequestHeadReader;

namespace {

constexpr qsizetype kLimit = 512;

HttpRequestHeadReader::Status feedInPieces(HttpRequestHeadReader &reader, QByteArrayView bytes, qsizetype piece)
{
    HttpRequestHeadReader::Status status = reader.status();
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        status = reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the piece size; the rest is the stream.
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    HttpRequestHeadReader whole(kLimit);
    const auto status = whole.feed(bytes);
    HttpRequestHeadReader pieces(kLimit);
    fuzzCheck(feedInPieces(pieces, bytes, piece) == status);
    fuzzCheck(status != HttpRequestHeadReader::Status::NeedMore || (bytes.size() <= kLimit && !bytes.contains("\r\n\r\n")));
    if (status != HttpRequestHeadReader::Status::Complete)
        return 0;

    const HttpRequestHead &head = whole.head();
    fuzzCheck(head.method == pieces.head().method && head.target == pieces.head().target
              && head.fields == pieces.head().fields);
    fuzzCheck(bytes.indexOf("\r\n\r\n") + 4 <= kLimit);
    fuzzCheck(!head.method.isEmpty() && head.target.startsWith('/'));
    fuzzCheck(std::all_of(head.target.begin(), head.target.end(), [](char c) { return c > 0x20 && c < 0x7F; }));
    fuzzCheck(head.version == "HTTP/1.1" || head.version == "HTTP/1.0");
    fuzzCheck(head.path() + (head.target.contains('?') ? "?" + head.query() : QByteArray()) == head.target);
    for (const auto &[name, value] : head.fields) {
        fuzzCheck(!name.isEmpty() && !name.contains(':'));
        fuzzCheck(!value.contains('\r') && !value.contains('\n'));
    }
    return 0;
}
