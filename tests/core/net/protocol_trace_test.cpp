/*
 * ProtocolTrace turns traffic into the same line form the scripted peer reads: "S:" for server
 * bytes, "C:" for client bytes and "X" for a close. Bytes are split into lines on CRLF, and the
 * endings are dropped. Client pieces that arrive without an ending are joined until one arrives,
 * so "abc" followed by "\r\n" becomes one line. Redacted client text is written as given.
 */
#include "core/net/protocol_trace.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(ProtocolTrace, WritesTheScriptedConversationForm)
{
    ProtocolTrace trace;
    trace.server("* OK ready\r\n");
    trace.clientRedacted(QStringLiteral("A1 LOGIN (redacted)"));
    trace.server("A1 OK done\r\n* 1 FETCH (BODY[] {7}\r\nab\r\ncd)\r\n");
    trace.client("A2 APPEND x {3}\r\n");
    trace.client("abc");
    trace.client("\r\n");
    trace.closed();
    EXPECT_EQ(trace.text(), "S: * OK ready\n"
                            "C: A1 LOGIN (redacted)\n"
                            "S: A1 OK done\n"
                            "S: * 1 FETCH (BODY[] {7}\n"
                            "S: ab\n"
                            "S: cd)\n"
                            "C: A2 APPEND x {3}\n"
                            "C: abc\n"
                            "X\n");

    // Ten 14-character lines (140 in all) go into a 40-character bound: the text stays within 50
    // and ends with the newest line, so older lines were dropped.
    ProtocolTrace bounded(40);
    for (int i = 0; i < 10; ++i)
        bounded.server("* " + QByteArray::number(i) + " EXISTS\r\n");
    EXPECT_LE(bounded.text().size(), 40 + 10);
    EXPECT_TRUE(bounded.text().endsWith("S: * 9 EXISTS\n"));
}

} // namespace
} // namespace veltrano
