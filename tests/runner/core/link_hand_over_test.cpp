/*
 * Tests the frame used to hand a launch link over: a tag, a four-byte length and the link bytes.
 * acceptableLaunchLink admits only well-formed UTF-8 links in the program's scheme, up to
 * kMaxHandOverLinkBytes and without NUL. handOverFrame writes a zero-length frame when there is no
 * acceptable link. LinkHandOverReader is fed through wanted() and take(), and must refuse a bad
 * frame at the first byte that shows it is bad.
 */
#include "runner/core/link_hand_over.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrano::runner {
namespace {

using Status = LinkHandOverReader::Status;

// Builds the frame head: the tag followed by the length as four bytes, most significant first; a
// length of 19 gives the tag, then the bytes 0, 0, 0, 19.
std::string header(std::uint32_t length, std::string_view tag = kHandOverTag)
{
    std::string out(tag);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((length >> shift) & 0xFF);
    return out;
}

// Feeds `bytes` in pieces of `step`, never more than the reader wants.
Status feed(LinkHandOverReader &reader, std::string_view bytes, std::size_t step)
{
    // Stops once the reader wants nothing more, so leftover bytes are never offered to it.
    while (!bytes.empty() && reader.wanted() > 0) {
        const std::size_t n = std::min({step, bytes.size(), reader.wanted()});
        reader.take(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return reader.status();
}

TEST(LinkHandOver, OnlyBoundedWellFormedLinksInTheProgramsSchemeAreAcceptable)
{
    const std::string longest = "veltrano://o/" + std::string(kMaxHandOverLinkBytes - 13, 'a');
    const struct {
        const char *name;
        std::string link;
        bool accepted;
    } cases[] = {
        {"redirect", "veltrano://oauth/microsoft?code=1&state=s", true},
        {"scheme in capitals", "VELTRANO://oauth/microsoft", true},
        {"non-ASCII", "veltrano://oauth/\xE2\x80\x94", true},
        {"at the bound", longest, true},
        {"over the bound", longest + "a", false},
        {"empty", "", false},
        {"scheme only", "veltrano:", false},
        {"other scheme", "https://example.com/", false},
        {"scheme as a prefix", "veltranox://a", false},
        {"NUL inside", std::string("veltrano://a\0b", 14), false},
        {"overlong UTF-8", "veltrano://\xC0\xAF", false},
        {"encoded surrogate", "veltrano://\xED\xA0\x80", false},
        {"cut sequence", "veltrano://\xE2\x80", false},
    };
    for (const auto &c : cases) {
        const std::optional<std::string> got = acceptableLaunchLink(c.link);
        EXPECT_EQ(got.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(*got, c.link) << c.name;
        }
    }
}

TEST(LinkHandOver, AFrameReadsBackWhateverThePiecesItArrivesIn)
{
    const std::string link = "veltrano://oauth/microsoft?code=M.c&state=\xC3\xA9";
    // Steps of one byte, three bytes and more than the whole frame cover reassembly at every
    // boundary as well as in one piece.
    for (std::size_t step : {std::size_t(1), std::size_t(3), std::size_t(1 << 20)}) {
        LinkHandOverReader reader;
        EXPECT_EQ(reader.wanted(), kHandOverHeaderBytes);
        EXPECT_EQ(feed(reader, handOverFrame(link), step), Status::Complete) << step;
        EXPECT_EQ(reader.link(), link);
        EXPECT_EQ(reader.wanted(), 0u);
    }
    // Without a link, or with one that may not be sent, the window only
    // comes forward.
    for (const std::optional<std::string> &none : {std::optional<std::string>(), std::optional<std::string>("mailto:a@b")}) {
        // With no link, or one that acceptableLaunchLink rejects, the frame is just a header with
        // length zero.
        EXPECT_EQ(handOverFrame(none), header(0));
        LinkHandOverReader reader;
        EXPECT_EQ(feed(reader, handOverFrame(none), 2), Status::Complete);
        EXPECT_EQ(reader.link(), std::nullopt);
    }
}

TEST(LinkHandOver, HostileFramesAreRefusedAsSoonAsTheyShow)
{
    const struct {
        const char *name;
        std::string bytes;
        // Bytes taken when the refusal comes (the rest is never read).
        std::size_t refusedAfter;
    } cases[] = {
        {"wrong tag", "XLNK" + header(4).substr(4) + "abcd", 1},
        {"tag of another case", "vlnk" + header(0).substr(4), 1},
        {"length over the bound", header(kMaxHandOverLinkBytes + 1) + "veltrano://", kHandOverHeaderBytes},
        {"length of 4 GiB", header(0xFFFFFFFFu), kHandOverHeaderBytes},
        {"other scheme", header(19) + "https://example.com", kHandOverHeaderBytes + 19},
        {"invalid UTF-8", header(13) + "veltrano://\xFF\xFE", kHandOverHeaderBytes + 13},
        {"NUL inside", header(13) + std::string("veltrano://\0a", 13), kHandOverHeaderBytes + 13},
    };
    for (const auto &c : cases) {
        LinkHandOverReader reader;
        std::size_t taken = 0;
        // One byte at a time, so taken counts exactly how far the reader got before refusing.
        while (reader.wanted() > 0 && taken < c.bytes.size())
            reader.take(std::string_view(c.bytes).substr(taken++, 1));
        EXPECT_EQ(reader.status(), Status::Refused) << c.name;
        EXPECT_EQ(taken, c.refusedAfter) << c.name;
        EXPECT_EQ(reader.link(), std::nullopt) << c.name;
    }
    // A sender that offers more than the frame holds is refused too.
    LinkHandOverReader reader;
    // Here a zero-length frame plus one extra byte arrives in a single take, more than the reader
    // wants.
    EXPECT_EQ(reader.take(header(0) + "x"), Status::Refused);
}

} // namespace
} // namespace veltrano::runner
