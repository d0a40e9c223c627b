/*
 * Tests Draft, a saved draft with an id, an optional mailbox, a revision, an update time and
 * content. The constructor checks attachments before the reply context and stores the time in UTC.
 * copyWith builds a new revision and replaces the mailbox only when one is passed.
 */
#include "domain/draft.h"
#include "domain/draft_changed.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;

const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'740'821'405'120, Qt::UTC);
const DraftAttachment picture(QString(32, 'a'), "p.png", QString(64, 'b'), 10);

TEST(Draft, DefaultsToEmptyContentAndKeepsTimesInUtc)
{
    // The time is given at +01:00; it is stored as the same instant in UTC.
    const Draft draft("d1", std::nullopt, 0, start.toOffsetFromUtc(3600));
    EXPECT_EQ(draft.to(), "");
    EXPECT_EQ(draft.subject(), "");
    EXPECT_TRUE(draft.attachments().isEmpty());
    EXPECT_TRUE(draft.replyContext().isEmpty());
    EXPECT_FALSE(draft.mailbox());
    EXPECT_EQ(draft.updatedAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(draft.updatedAt(), start);
}

TEST(Draft, ValidatesAttachmentsFirstThenTheReplyContext)
{
    const ReplyContext badContext("not an id", {});
    const DraftAttachment badName(QString(32, 'c'), "a/b", QString(64, 'b'), 1);
    // Both parts are bad here and the attachment message wins, which shows the order of the
    // checks.
    EXPECT_EQ(catchFailure([&] { Draft("d1", std::nullopt, 0, start, {.replyContext = badContext, .attachments = {badName}}); }),
              formatFailure("Invalid draft attachment."));
    EXPECT_EQ(catchFailure([&] { Draft("d1", std::nullopt, 0, start, {.replyContext = badContext}); }),
              formatFailure("Invalid reply context."));
    // Two copies of the same attachment are refused with the limits message.
    EXPECT_EQ(catchFailure([&] { Draft("d1", std::nullopt, 0, start, {.attachments = {picture, picture}}); }),
              formatFailure("Use at most 10 attachments totaling 10 MB."));
}

TEST(Draft, CopyWithChangesRevisionTimeAndOnlyAGivenMailbox)
{
    const DraftMailbox first("imap.example.com", 993, false, "ann");
    const DraftMailbox second("imap.example.net", 143, true, "ann");
    const Draft draft("d1", first, 3, start,
                      {.to = "bob@example.org", .body = "Hello", .replyContext = ReplyContext("<a@x>", {"<a@x>"}),
                       .attachments = {picture}});

    // With no mailbox argument, the copy keeps the first mailbox.
    const Draft kept = draft.copyWith(4, start.addSecs(60));
    EXPECT_EQ(kept.revision(), 4);
    EXPECT_EQ(kept.updatedAt(), start.addSecs(60));
    EXPECT_EQ(kept.mailbox(), first);
    EXPECT_EQ(kept.content(), draft.content());
    EXPECT_EQ(kept.id(), "d1");

    EXPECT_EQ(draft.copyWith(4, start, second).mailbox(), second);
    // The same revision and time give an equal draft.
    EXPECT_EQ(draft.copyWith(3, start), draft);
}

TEST(Draft, DraftChangedIsAStateError)
{
    try {
        // DraftChanged must be catchable as a StateError with its message intact.
        throw DraftChanged("Draft changed since it was loaded. Reload before saving.");
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), "Draft changed since it was loaded. Reload before saving.");
    }
}

} // namespace
} // namespace veltrano
