/*
 * Checks how replyRecipients picks the To and Cc lines for a reply and for a reply-all from the
 * original's sender, Reply-To, To and Cc and the user's own address. The table covers Reply-To
 * replacing the sender, matching the own address whatever its case or surrounding whitespace,
 * answering one's own sent message, duplicates that differ only in case, blank entries and an
 * empty own address. A second test feeds 50,000 mostly repeated addresses. Results are compared as
 * whole strings joined with ", ".
 */
#include "ui/composer/reply_recipients.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {

// gtest uses this overload to print a ReplyRecipients when an expectation fails. It sits in the
// type's namespace so argument-dependent lookup finds it, and it prints cc first, like the table
// rows.
void PrintTo(const ReplyRecipients &r, std::ostream *out)
{
    *out << "{cc: \"" << r.cc.toStdString() << "\", to: \"" << r.to.toStdString() << "\"}";
}

namespace {

// The own address used by most rows; other rows spell it differently to test matching.
const QString own = QStringLiteral("me@example.org");

// Sets only the addressing fields; everything else keeps its default.
MailItem message(const QString &sender, QStringList replyTo, QStringList to, QStringList cc = {})
{
    MailItem::Fields f;
    f.email = sender;
    f.replyToAddresses = std::move(replyTo);
    f.toAddresses = std::move(to);
    f.ccAddresses = std::move(cc);
    return MailItem(std::move(f));
}

struct Case {
    const char *name;
    MailItem message;
    QString ownAddress;
    ReplyRecipients reply;    // {cc, to}
    ReplyRecipients replyAll; // {cc, to}
};

TEST(ReplyRecipients, ChoosesToAndCc)
{
    // A plain reply never gets Cc and goes to the non-blank Reply-To entries, or to the sender
    // when there are none. Reply-all adds the original's other To addresses after these and keeps
    // only Cc entries not already on its To line. The own address is removed everywhere. When the
    // user sent the original, the reply goes to its To recipients, unless Reply-To names someone
    // else. The first spelling of a case-insensitive duplicate wins.
    const Case cases[] = {
        {"sender without Reply-To", message("ann@example.org", {}, {own, "bob@example.org"}, {"cy@example.org"}),
         own, {"", "ann@example.org"}, {"cy@example.org", "ann@example.org, bob@example.org"}},
        {"Reply-To replaces the sender",
         message("ann@example.org", {"list@example.org", "help@example.org"}, {own}),
         own, {"", "list@example.org, help@example.org"}, {"", "list@example.org, help@example.org"}},
        {"own address in other case and with spaces",
         message("ann@example.org", {}, {"  ME@Example.ORG ", "bob@example.org"}, {"\tMe@example.org", "cy@example.org"}),
         " Me@EXAMPLE.org\n", {"", "ann@example.org"}, {"cy@example.org", "ann@example.org, bob@example.org"}},
        {"own message goes to its recipients",
         message(own, {}, {"bob@example.org", "cy@example.org"}, {"dee@example.org"}),
         own, {"", "bob@example.org, cy@example.org"}, {"dee@example.org", "bob@example.org, cy@example.org"}},
        {"own message answered from a differently spelt own address",
         message(" ME@example.org", {}, {"bob@example.org"}), own, {"", "bob@example.org"}, {"", "bob@example.org"}},
        {"Reply-To of own and other keeps only the other",
         message(own, {own, "bob@example.org"}, {"cy@example.org"}),
         own, {"", "bob@example.org"}, {"", "bob@example.org, cy@example.org"}},
        {"duplicate in other case kept in first spelling",
         message("Ann@Example.org", {}, {"ann@example.org", "BOB@example.org"}, {"bob@example.org", "ANN@example.org"}),
         own, {"", "Ann@Example.org"}, {"", "Ann@Example.org, BOB@example.org"}},
        {"blanks never leave separators",
         message("ann@example.org", {}, {"", "  ", "bob@example.org", ""}, {"", " "}),
         own, {"", "ann@example.org"}, {"", "ann@example.org, bob@example.org"}},
        {"Cc already in To is dropped",
         message("ann@example.org", {}, {"bob@example.org"}, {"ann@example.org", "bob@example.org"}),
         own, {"", "ann@example.org"}, {"", "ann@example.org, bob@example.org"}},
        {"blank Reply-To entries fall back to the sender",
         message("ann@example.org", {" ", ""}, {own}), own, {"", "ann@example.org"}, {"", "ann@example.org"}},
        {"no own address: an unknown sender is not the user",
         message("", {}, {"bob@example.org"}, {"cy@example.org"}),
         "", {"", ""}, {"cy@example.org", "bob@example.org"}},
        {"no own address: known sender answered",
         message("ann@example.org", {}, {"bob@example.org"}), "", {"", "ann@example.org"},
         {"", "ann@example.org, bob@example.org"}},
    };
    // SCOPED_TRACE tags each failure with the row's name, since the rows share one loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replyRecipients(c.message, c.ownAddress, false), c.reply);
        EXPECT_EQ(replyRecipients(c.message, c.ownAddress, true), c.replyAll);
    }
}

TEST(ReplyRecipients, LargeRecipientListsStayLinearAndDistinct)
{
    // A hostile message may list very many recipients, most of them repeats.
    QStringList to;
    // The 50,000 entries cycle through only 1,000 distinct addresses. The same list goes to both
    // To and Cc, so reply-all must reduce 100,000 entries, plus the sender, to 1,001 addresses.
    for (int i = 0; i < 50000; ++i)
        to << QStringLiteral("User%1@Example.org").arg(i % 1000);
    const ReplyRecipients r = replyRecipients(message("ann@example.org", {}, to, to), own, true);
    // Counting separators checks the number of addresses without spelling them out: n addresses
    // joined by ", " contain n minus 1 separators.
    EXPECT_EQ(r.to.count(QStringLiteral(", ")), 1000); // ann + 1000 distinct
    // Every Cc entry is already on the To line, so Cc comes out empty.
    EXPECT_EQ(r.cc, QString());
}

} // namespace
} // namespace veltrano
