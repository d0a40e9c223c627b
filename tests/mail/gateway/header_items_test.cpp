// Header answers as list items: the items asked for, and blocks that cannot
// be read.

#include "mail/gateway/header_items.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::gateway {
namespace {

// Builds a fetch answer with uid 12, the \seen flag and one section. The section is keyed by the
// normalized form of the section that headerFetchRequest asks for, so headerItem finds the block
// under it. An empty optional stands for a NIL block.
imap::FetchRecord withHeader(std::optional<QByteArray> block)
{
    imap::FetchRecord record;
    record.uid = 12;
    record.flags = QStringList{QStringLiteral("\\seen")};
    record.sections.push_back(
        {imap::normalizeSection(headerFetchRequest().sections.first().section), false, std::nullopt, std::move(block)});
    return record;
}

TEST(HeaderItems, AsksForTheHeaderFieldsWithoutSettingSeen)
{
    // Both forms use BODY.PEEK, so fetching headers leaves the server's seen flag alone. Passing
    // true adds RFC822.SIZE and BODYSTRUCTURE ahead of the header section.
    EXPECT_EQ(headerFetchRequest().itemsText(),
              "(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM TO CC REPLY-TO MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)])");
    EXPECT_EQ(headerFetchRequest(true).itemsText(),
              "(UID FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO CC REPLY-TO MESSAGE-ID REFERENCES "
              "IN-REPLY-TO SUBJECT DATE)])");
}

TEST(HeaderItems, UnreadableBlocksGiveReplacementValuesNotFailures)
{
    const QByteArray readable = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Hi\r\n"
                                "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <m1@example.org>\r\n\r\n";
    const MailItem item = headerItem(withHeader(readable), QStringLiteral("INBOX"), 9);
    EXPECT_EQ(item.from(), QStringLiteral("Ann"));
    EXPECT_EQ(item.email(), QStringLiteral("ann@example.org"));
    EXPECT_EQ(item.subject(), QStringLiteral("Hi"));
    EXPECT_EQ(item.toAddresses(), QStringList{"bob@example.org"});
    EXPECT_EQ(item.replyContext().inReplyTo(), QStringLiteral("<m1@example.org>"));
    EXPECT_EQ(item.uid(), 12);
    EXPECT_EQ(item.validity(), 9);
    // read() comes from the \seen flag that withHeader puts on every record, not from the header
    // text.
    EXPECT_TRUE(item.read());
    EXPECT_FALSE(item.bodyLoaded());

    // Four blocks headerItem cannot read: NIL, empty bytes, a lone blank line and raw non-text
    // bytes. Each must still give an item with the fixed sender and subject texts and the epoch
    // date, keeping the record's uid.
    for (const std::optional<QByteArray> &block :
         {std::optional<QByteArray>(), std::optional<QByteArray>(QByteArray()), std::optional<QByteArray>("\r\n"),
          std::optional<QByteArray>(QByteArray("\x00\x01\xff", 3))}) {
        // The hex of the block, or NIL, labels which of the four blocks failed.
        SCOPED_TRACE(block ? block->toHex().toStdString() : "NIL");
        const MailItem unreadable = headerItem(withHeader(block), QStringLiteral("INBOX"), 9);
        EXPECT_EQ(unreadable.from(), QStringLiteral("Unknown sender"));
        EXPECT_EQ(unreadable.subject(), QStringLiteral("(Unreadable subject)"));
        EXPECT_EQ(unreadable.date(), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        EXPECT_EQ(unreadable.uid(), 12);
    }
}

} // namespace
} // namespace veltrano::gateway
