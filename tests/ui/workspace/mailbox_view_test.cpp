/*
 * Checks MailboxView's bookkeeping: which calls must raise the messages version, and what opening
 * a folder and ending a selection reset. Each case builds a new view with two loaded messages, so
 * every change is measured from the same known start. Selections are set through MailboxViewProbe,
 * which reaches the view's selection setter directly.
 */
#include "ui/workspace/mailbox_view.h"

#include "mailbox_view_probe.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano::test {
namespace {

// Every item sits in INBOX with validity 7, so two items with the same uid give the same
// messageKey; the cases rely on this when item(2) names a message that is already loaded.
MailItem item(qint64 uid, bool read = false)
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = 7;
    f.folder = QStringLiteral("INBOX");
    f.read = read;
    return MailItem(f);
}

// A resumed window shows the offline copy only when the list was not
// replaced meanwhile, which it tells by the version: every assignment of
// the messages must raise it, and nothing else may.
TEST(MailboxView, EveryAssignmentOfTheMessagesRaisesTheVersion)
{
    // One row per call, where `raises` says whether the version must differ afterwards; uid 9 is
    // never loaded, so removing it must leave the version alone.
    const struct {
        const char *name;
        std::function<void(MailboxView &)> change;
        bool raises;
    } cases[] = {
        {"setMessages", [](MailboxView &v) { v.setMessages({item(1)}); }, true},
        {"setLoadedMessages", [](MailboxView &v) { v.setLoadedMessages({item(1)}, true); }, true},
        {"openFolder", [](MailboxView &v) { v.openFolder(QStringLiteral("Sent")); }, true},
        {"replaceMessage", [](MailboxView &v) { v.replaceMessage(item(2, true), true); }, true},
        {"removeMessages of a loaded key", [](MailboxView &v) { v.removeMessages({MailboxView::messageKey(item(2))}); }, true},
        {"removeMessages of no loaded key", [](MailboxView &v) { v.removeMessages({MailboxView::messageKey(item(9))}); }, false},
        {"setFolders", [](MailboxView &v) { v.setFolders({}); }, false},
        {"setCurrentFolder", [](MailboxView &v) { v.setCurrentFolder(QStringLiteral("Sent")); }, false},
        {"setSelection", [](MailboxView &v) { MailboxViewProbe::setSelection(v, true, {MailboxView::messageKey(item(2))}); }, false},
    };
    // A new view for each case, so one case's raise cannot hide another case's missing raise.
    for (const auto &c : cases) {
        MailboxView view;
        view.setLoadedMessages({item(2), item(3)}, true);
        // The check only asks whether the version changed, not by how much, so the size of the
        // step stays free.
        const quint64 before = view.messagesVersion();
        c.change(view);
        EXPECT_EQ(view.messagesVersion() != before, c.raises) << c.name;
    }
}

TEST(MailboxView, OpeningAFolderEmptiesTheListAndLeavingTheSelectionForgetsItsKeys)
{
    MailboxView view;
    // A new view starts on INBOX before anything is loaded.
    EXPECT_EQ(view.currentFolder(), "INBOX");
    view.setLoadedMessages({item(2)}, true);
    MailboxViewProbe::setSelection(view, true, {MailboxView::messageKey(item(2))});
    // Opening the drafts view empties the list and clears the reached-oldest mark, but leaves
    // selection mode on.
    view.openFolder(QString::fromUtf16(MailboxView::kDraftsView));
    EXPECT_TRUE(view.showsLocalDrafts());
    EXPECT_TRUE(view.messages().isEmpty());
    EXPECT_FALSE(view.reachedOldest());
    EXPECT_TRUE(view.selectionMode()) << "the selection is the caller's to end";

    // Turning selection off drops the keys even though a key was passed along.
    MailboxViewProbe::setSelection(view, false, {MailboxView::messageKey(item(2))});
    EXPECT_FALSE(view.selectionMode());
    EXPECT_TRUE(view.selectedKeys().isEmpty());
    MailboxViewProbe::setSelection(view, true, {MailboxView::messageKey(item(2))});
    // endSelection clears both the mode and the keys.
    view.endSelection();
    EXPECT_FALSE(view.selectionMode());
    EXPECT_TRUE(view.selectedKeys().isEmpty());
}

} // namespace
} // namespace veltrano::test
