/*
 * Checks HttpRequestHeadReader, which takes a request head in pieces through feed() and answers
 * NeedMore, Complete, Malformed or TooLarge. After Complete, head() gives the method, version,
 * path, query and fields. The byte limit given to the reader bounds the whole head, its closing
 * blank line included.
 */
#include "core/net/http_request_head.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::net {
namespace {

using Status = HttpRequestHeadReader::Status;

// Feeds all the bytes in one call to a fresh reader, with a limit of 64 by default.
Status readAll(const QByteArray &bytes, qsizetype limit = 64)
{
    HttpRequestHeadReader reader(limit);
    return reader.feed(bytes);
}

TEST(HttpRequestHead, ReadsAStrictHeadFedInAnyPieces)
{
    const QByteArray request = "GET /oauth/google?code=4%2F0A&state=abc HTTP/1.1\r\n"
                               "Host: 127.0.0.1:4711\r\n"
                               "Accept:\ttext/html \r\n"
                               "X-Empty:\r\n"
                               "\r\n"
                               "ignored body";
    // Pieces of 1, 2 and 3 bytes split every line end, and the last case feeds the whole request
    // at once. The loop stops at the first answer other than NeedMore, so the body bytes are not
    // all fed.
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), request.size()}) {
        HttpRequestHeadReader reader(1024);
        Status status = Status::NeedMore;
        for (qsizetype at = 0; at < request.size() && status == Status::NeedMore; at += piece)
            status = reader.feed(QByteArrayView(request).sliced(at, std::min(piece, request.size() - at)));
        ASSERT_EQ(status, Status::Complete) << piece;
        const HttpRequestHead &head = reader.head();
        EXPECT_EQ(head.method, "GET");
        EXPECT_EQ(head.path(), "/oauth/google");
        EXPECT_EQ(head.query(), "code=4%2F0A&state=abc");
        EXPECT_EQ(head.version, "HTTP/1.1");
        ASSERT_EQ(head.fields.size(), 3);
        // Spaces and tabs around a field value are trimmed, and a field with nothing after its
        // colon gets an empty value.
        EXPECT_EQ(head.fields[1], (std::pair<QByteArray, QByteArray>("Accept", "text/html")));
        EXPECT_EQ(head.fields[2].second, "");
        // Once complete, the reader answers Complete to any further bytes.
        EXPECT_EQ(reader.feed("more"), Status::Complete);
    }
    // Built without a limit argument. A target without "?" gives a null query, not merely an empty
    // one.
    HttpRequestHeadReader bare;
    ASSERT_EQ(bare.feed("POST / HTTP/1.0\r\n\r\n"), Status::Complete);
    EXPECT_EQ(bare.head().path(), "/");
    EXPECT_TRUE(bare.head().query().isNull());
}

TEST(HttpRequestHead, RefusesWhatIsNotAStrictOriginFormHead)
{
    // Refused: bare LF line ends, extra spaces, versions other than 1.0 and 1.1, absolute and
    // asterisk targets, spaces or non-ASCII bytes in the target, and a bad method byte. Also
    // refused: space before a field colon, an empty field name, folded continuation lines, control
    // bytes in values, a line without a colon, and an empty request line.
    const QList<QByteArray> malformed{
        "GET /x HTTP/1.1\nHost: a\n\n\r\n\r\n",
        "GET /x HTTP/1.1\r\nHost: a\nB: c\r\n\r\n",
        "GET  /x HTTP/1.1\r\n\r\n",
        "GET /x HTTP/2.0\r\n\r\n",
        "GET /x\r\n\r\n",
        "GET http://127.0.0.1/x HTTP/1.1\r\n\r\n",
        "GET * HTTP/1.1\r\n\r\n",
        "GET /a b HTTP/1.1\r\n\r\n",
        "GET /\xc3\xa9 HTTP/1.1\r\n\r\n",
        "G(T /x HTTP/1.1\r\n\r\n",
        "GET /x HTTP/1.1\r\nHost : a\r\n\r\n",
        "GET /x HTTP/1.1\r\n: a\r\n\r\n",
        "GET /x HTTP/1.1\r\nA: b\r\n c\r\n\r\n",
        "GET /x HTTP/1.1\r\nA: b\x01\r\n\r\n",
        "GET /x HTTP/1.1\r\nNoColon\r\n\r\n",
        "\r\n\r\n",
    };
    for (const QByteArray &bytes : malformed)
        EXPECT_EQ(readAll(bytes), Status::Malformed) << bytes.toStdString();
}

TEST(HttpRequestHead, TheWholeHeadMustFitTheLimit)
{
    const QByteArray line = "GET /x HTTP/1.1\r\n";  // 17 bytes
    // 17 bytes of request line, 3 for "A: ", 40 bytes of value and 4 for the two closing CRLFs
    // make exactly 64. The "over" text has one more value byte, so it comes to 65.
    const QByteArray exact = line + "A: " + QByteArray(64 - 17 - 3 - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 64);
    EXPECT_EQ(readAll(exact), Status::Complete);
    const QByteArray over = line + "A: " + QByteArray(64 - 17 - 3 - 3, 'a') + "\r\n\r\n";
    EXPECT_EQ(readAll(over), Status::TooLarge);

    // Without an end, the 65th byte decides, however the bytes arrive.
    HttpRequestHeadReader reader(64);
    // Without a blank line the reader cannot end, so 64 bytes still give NeedMore with room() at
    // 0.
    EXPECT_EQ(reader.feed(QByteArray(64, 'G')), Status::NeedMore);
    EXPECT_EQ(reader.room(), 0);
    EXPECT_EQ(reader.feed("G"), Status::TooLarge);
    EXPECT_EQ(readAll(QByteArray(100'000, 'G')), Status::TooLarge);
}

} // namespace
} // namespace veltrano::net
