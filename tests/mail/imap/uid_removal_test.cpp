// Removing messages by UID against scripted peers: the two commands on the
// wire, and which of them a failure names.
#include "mail/imap/uid_removal.h"

#include "mail/imap/imap_error.h"
#include "scripted_session.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace veltrano::imap {
namespace {

using test::ScriptedPeer;
using test_support::connectedTo;
using test_support::expectPlayed;

// Each case selects INBOX, then removes UIDs 9, 3 and 4 against a peer that plays the given script
// and stops there.
TEST(UidRemoval, MarksThenExpungesExactlyTheUidsAndNamesTheCommandThatFailed)
{
    const QString selected = QStringLiteral("S: * PREAUTH ready\n"
                                            "C: A0001 SELECT INBOX\n"
                                            "S: A0001 OK [READ-WRITE] selected\n");
    struct Case {
        const char *name;
        // silent sends +FLAGS.SILENT, while reported sends +FLAGS and lets the peer answer with a
        // FETCH.
        FlagEcho echo;
        QString script; // after the SELECT; the peer ends with it
        // The step the callback should name, or none when the removal succeeds.
        std::optional<UidRemovalStep> failed;
    };
    const Case cases[] = {
        {"silent", FlagEcho::silent,
         "C: A0002 UID STORE 3:4,9 +FLAGS.SILENT (\\Deleted)\nS: A0002 OK stored\n"
         "C: A0003 UID EXPUNGE 3:4,9\nS: * 3 EXPUNGE\nS: A0003 OK expunged",
         std::nullopt},
        {"flags reported", FlagEcho::reported,
         "C: A0002 UID STORE 3:4,9 +FLAGS (\\Deleted)\nS: * 1 FETCH (UID 3 FLAGS (\\Deleted))\nS: A0002 OK stored\n"
         "C: A0003 UID EXPUNGE 3:4,9\nS: A0003 OK expunged",
         std::nullopt},
        // Nothing is expunged after a refused STORE.
        {"STORE refused", FlagEcho::silent,
         "C: A0002 UID STORE 3:4,9 +FLAGS.SILENT (\\Deleted)\nS: A0002 NO [CANNOT] read-only", UidRemovalStep::store},
        {"UID EXPUNGE refused", FlagEcho::silent,
         "C: A0002 UID STORE 3:4,9 +FLAGS.SILENT (\\Deleted)\nS: A0002 OK stored\n"
         "C: A0003 UID EXPUNGE 3:4,9\nS: A0003 NO [EXPUNGEISSUED] not now",
         UidRemovalStep::expunge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(selected + c.script, test::ScriptedPeerOptions::implicitTls());
        auto session = connectedTo(peer);
        test::runTask(session->select(QStringLiteral("INBOX")));
        QList<UidRemovalStep> seen;
        const auto removing = [&] {
            // The numbers go in unsorted, and the scripts expect the set written as 3:4,9, in
            // order with ranges merged.
            test::runTask(removeUids(*session, SequenceSet::fromNumbers({9, 3, 4}), c.echo,
                                     [&seen](UidRemovalStep step, const std::exception &failure) {
                                         // The callback gets the failing step and the refusal,
                                         // which must be an ImapProtocolError.
                                         EXPECT_NE(dynamic_cast<const ImapProtocolError *>(&failure), nullptr);
                                         seen << step;
                                     }));
        };
        if (c.failed) {
            // The failure passes on as the server's refusal.
            EXPECT_THROW(removing(), ImapProtocolError);
            // Exactly one callback, naming the refused command.
            EXPECT_EQ(seen, QList<UidRemovalStep>{*c.failed});
        } else {
            removing();
            EXPECT_TRUE(seen.isEmpty());
        }
        // The peer must have finished its script with no mismatched line.
        expectPlayed(peer);
    }
}

} // namespace
} // namespace veltrano::imap
