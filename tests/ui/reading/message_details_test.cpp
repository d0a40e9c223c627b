/*
 * Tests MessageDetails, the collapsible panel of a message's subject and recipient rows. It checks
 * which rows appear and their placeholders, how huge values are cut, and how the expanded state is
 * kept per message. Helpers build Graph-style MailItem values with a fixed folder and zero uid and
 * validity. Rows are read back through the object names of child widgets. The state tests rely on
 * expansion outliving the widget that set it, since a fresh MessageDetails for the same item
 * starts expanded, and on setItem swapping the item in place.
 */
#include "ui/reading/message_details.h"

#include "support/qt_printers.h"

#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

namespace veltrano::ui {
namespace {

// Builds a MailItem the way Graph messages arrive, so two items from this helper differ only in
// graphId and whatever fields the caller set.
MailItem graphItem(const char *id, MailItem::Fields fields = {})
{
    fields.graphId = QString::fromLatin1(id);
    fields.folder = u"AAMkInbox"_qs; // uid and validity stay 0, as for every Graph message
    return MailItem(std::move(fields));
}

// Label and value of every shown row, "Label: value".
QStringList rowsOf(const MessageDetails &details)
{
    QStringList rows;
    // Rows come back in child order and the tests compare whole lists, so row order is checked as
    // well as content.
    for (QWidget *row : details.findChildren<QWidget *>(QStringLiteral("messageDetailsRow"))) {
        auto *label = row->findChild<QLabel *>(QStringLiteral("messageDetailsRowLabel"));
        auto *value = row->findChild<QLabel *>(QStringLiteral("messageDetailsRowValue"));
        // Every row's styling is checked too: a bold label, and a plain-text value so markup shows
        // literally, with selectable text.
        EXPECT_EQ(label->font().weight(), QFont::DemiBold);
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
        rows << label->text() + u": "_qs + value->text();
    }
    return rows;
}

TEST(MessageDetails, RowsForWhatTheMessageLists)
{
    // A subject of only spaces counts as missing. To gets a placeholder row when empty, while
    // empty Cc and Reply-To rows are left out.
    MessageDetails bare(graphItem("rows-bare", {.subject = u"  "_qs}));
    EXPECT_EQ(rowsOf(bare), QStringList({u"Subject: (No subject)"_qs, u"To: Not listed in the message"_qs}));

    MessageDetails full(graphItem("rows-full", {.subject = u"<b>Plans</b>"_qs,
                                                .toAddresses = {u"Ada <ada@example.org>"_qs, u"bob@example.org"_qs},
                                                .ccAddresses = {u"cy@example.org"_qs},
                                                .replyToAddresses = {u"list@example.org"_qs}}));
    // The markup subject appears as literal text because values are plain text, and several
    // addresses join with a comma and a space.
    EXPECT_EQ(rowsOf(full), QStringList({u"Subject: <b>Plans</b>"_qs, u"To: Ada <ada@example.org>, bob@example.org"_qs,
                                         u"Cc: cy@example.org"_qs, u"Reply-To: list@example.org"_qs}));

    // Reusing the widget for another item rebuilds the rows, so the previous item's Reply-To row
    // is gone.
    full.setItem(graphItem("rows-bare", {.subject = u"Again"_qs, .ccAddresses = {u"cy@example.org"_qs}}));
    EXPECT_EQ(rowsOf(full), QStringList({u"Subject: Again"_qs, u"To: Not listed in the message"_qs,
                                         u"Cc: cy@example.org"_qs}));
}

// Graph messages of one folder all have folder, validity and uid equal; each
// still keeps its own expanded state.
// A huge subject or recipient list is cut for layout, never in the middle of
// a character.
TEST(MessageDetails, HugeValuesAreCutWithAnEllipsis)
{
    const QString emoji = u"\U0001F600"_qs;
    MailItem::Fields f;
    // The leading "x" puts every high surrogate at an odd index, so a plain cut after 10,000 units
    // would end on index 9999, a high surrogate, and split an emoji.
    f.subject = u"x"_qs + emoji.repeated(600'000);
    for (int i = 0; i < 5000; ++i)
        f.toAddresses << u"person%1@example.com"_qs.arg(i);
    MessageDetails details(graphItem("rows-huge", f));
    const QList<QLabel *> values = details.findChildren<QLabel *>(u"messageDetailsRowValue"_qs);
    ASSERT_EQ(values.size(), 2);
    for (QLabel *value : values) {
        // At most 10,000 units of text plus one ellipsis. The unit before the ellipsis must not be
        // a high surrogate, which proves no pair was split.
        EXPECT_LE(value->text().size(), 10'001);
        EXPECT_TRUE(value->text().endsWith(QChar(0x2026)));
        EXPECT_FALSE(value->text().at(value->text().size() - 2).isHighSurrogate());
    }
    // The To row joins addresses in their given order before it is cut.
    EXPECT_TRUE(values[1]->text().startsWith(u"person0@example.com, person1@example.com"_qs));
}

TEST(MessageDetails, EachMessageKeepsItsOwnExpandedState)
{
    const MailItem first = graphItem("state-first");
    const MailItem second = graphItem("state-second");
    // These asserts show that folder, uid and validity cannot tell the two items apart, so any
    // separation must come from identityKey.
    ASSERT_EQ(first.folder(), second.folder());
    ASSERT_EQ(first.uid(), second.uid());
    ASSERT_EQ(first.validity(), second.validity());

    MessageDetails details(first);
    details.show();
    auto *header = details.findChild<QToolButton *>(QStringLiteral("messageDetailsHeader"));
    auto *content = details.findChild<QWidget *>(QStringLiteral("messageDetailsContent"));
    EXPECT_EQ(header->text(), u"Message details"_qs);
    EXPECT_FALSE(details.isExpanded()) << "collapsed at first";
    EXPECT_FALSE(content->isVisible());
    // The key joins a fixed prefix, the folder and the item's identity key, which is what keeps
    // the two Graph items' states apart.
    EXPECT_EQ(details.stateKey(), u"message-details:AAMkInbox:"_qs + first.identityKey());

    // A header click toggles both the expanded flag and the visibility of the content.
    header->click();
    EXPECT_TRUE(details.isExpanded());
    EXPECT_TRUE(content->isVisible());

    details.setItem(second);
    EXPECT_FALSE(details.isExpanded()) << "another message shows collapsed";
    EXPECT_FALSE(content->isVisible());

    details.setItem(first);
    EXPECT_TRUE(details.isExpanded()) << "the first message was left expanded";
    // A newly built widget reads the stored state, so expansion outlives the widget that set it.
    MessageDetails again(first);
    EXPECT_TRUE(again.isExpanded());

    // The header still belongs to details, which shows first again, so this click collapses the
    // state stored for first.
    header->click();
    EXPECT_FALSE(MessageDetails(first).isExpanded());
}

// One UIDVALIDITY and UID in two IMAP folders are two messages.
TEST(MessageDetails, AnImapMessageInAnotherFolderKeepsItsOwnState)
{
    // Same uid and validity in different folders, which only the folder part of the state key
    // separates.
    const MailItem inbox(MailItem::Fields{.uid = 7, .validity = 1, .folder = u"INBOX"_qs});
    const MailItem archive(MailItem::Fields{.uid = 7, .validity = 1, .folder = u"Archive"_qs});
    MessageDetails details(inbox);
    details.findChild<QToolButton *>(QStringLiteral("messageDetailsHeader"))->click();
    ASSERT_TRUE(details.isExpanded());
    EXPECT_FALSE(MessageDetails(archive).isExpanded());
    EXPECT_TRUE(MessageDetails(inbox).isExpanded());
}

} // namespace
} // namespace veltrano::ui
