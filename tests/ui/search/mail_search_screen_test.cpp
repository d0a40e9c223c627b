// The online search page offscreen: the first search starts with the page,
// texts and enabled states by object name, picking a row.

#include "ui/search/mail_search_screen.h"

#include "core/direction_controls.h"
#include "domain/mail_failure.h"
#include "mail/gateway/mail_search.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/scripted_answers.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace veltrano::search::test {
namespace {

using veltrano::test::waitUntil;

// Runs the gateway's query check on the query before recording "search <query>". It then waits on
// the scripted answer and returns whatever result the test set.
class Searcher : public MailSearcher, public veltrano::test::ScriptedAnswers {
public:
    QCoro::Task<MailSearchResult> search(ClientAccount, QString, QString query) override
    {
        gateway::searchTerm(query);
        auto answering = answer(QStringLiteral("search ") + query);
        co_await std::move(answering);
        co_return result;
    }
    // Defaults to no matches with the second field false, so a test that sets nothing gets the
    // empty-folder answer.
    MailSearchResult result{{}, false};
};

// Every match sits in the folder the screen is opened on. An empty subject is shown in its row as
// "(No subject)".
MailItem match(qint64 uid, QString subject, bool read)
{
    MailItem::Fields f;
    f.uid = uid;
    f.folder = QStringLiteral("Archive/2024");
    f.subject = std::move(subject);
    f.email = QStringLiteral("b@example.org");
    f.read = read;
    return MailItem(std::move(f));
}

ClientAccount account()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("a1");
    return ClientAccount(f);
}

TEST(MailSearchScreen, FirstSearchRowsAndPicking)
{
    Searcher searcher;
    QList<MailItem> items{match(3, QString(), false), match(2, QStringLiteral("Read one"), true)};
    searcher.result = MailSearchResult(items, true);
    // Holding before the screen exists lets the test see the first search while it is still
    // pending: the progress shows and both the query field and the button are disabled.
    searcher.hold();
    MailSearchScreen screen(searcher, account(), QStringLiteral("Archive/2024"), QStringLiteral("report"));
    screen.resize(500, 600);
    screen.show();
    auto *progress = screen.findChild<QWidget *>(QStringLiteral("searchProgress"));
    ASSERT_TRUE(waitUntil([&] { return searcher.waiting() == 1; })) << "the first search starts by itself";
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(screen.findChild<QLineEdit *>(QStringLiteral("searchQuery"))->isEnabled());
    EXPECT_FALSE(screen.findChild<QToolButton *>(QStringLiteral("searchButton"))->isEnabled());
    EXPECT_EQ(screen.findChild<QToolButton *>(QStringLiteral("searchButton"))->accessibleName(), "Search mailbox");
    EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("searchFolder"))->text(), "Archive/2024");
    // Releasing lets the held answer finish. The list then fills with both matches, the progress
    // hides and the note appears because the result's second field is true.
    searcher.release();
    auto *list = screen.findChild<QListWidget *>(QStringLiteral("searchResults"));
    ASSERT_TRUE(waitUntil([&] { return list->count() == 2; }));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(screen.findChild<QLabel *>(QStringLiteral("searchNote"))->isVisible());
    // Subject and sender share one paragraph (the view draws the break as
    // U+2028): each line is isolated.
    EXPECT_EQ(list->item(0)->text(), isolatedText(u"(No subject)") + u'\n' + isolatedText(u"b@example.org"));
    // The read state is not in the row text; it reaches assistive technology only through the
    // item's accessible description.
    EXPECT_EQ(list->item(0)->data(Qt::AccessibleDescriptionRole), "Unread");
    EXPECT_EQ(list->item(1)->data(Qt::AccessibleDescriptionRole), "Read");
    veltrano::test::saveScreenshot(screen, QStringLiteral("online-search"));

    // Typing clears the list at once.
    QTest::keyClicks(screen.findChild<QLineEdit *>(QStringLiteral("searchQuery")), QStringLiteral("s"));
    // One typed character hides the results and the note without starting a search, so the call
    // count stays at one.
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(screen.findChild<QLabel *>(QStringLiteral("searchNote"))->isVisible());
    EXPECT_EQ(searcher.calls.size(), 1);

    // Spaces only: the gateway's sentence.
    auto *query = screen.findChild<QLineEdit *>(QStringLiteral("searchQuery"));
    // The field is cleared first so it holds only spaces. Return submits them and the refusal
    // shows in the error label with the gateway's length and character rule.
    query->clear();
    QTest::keyClicks(query, QStringLiteral("   "));
    QTest::keyClick(query, Qt::Key_Return);
    auto *error = screen.findChild<QLabel *>(QStringLiteral("searchError"));
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), "Enter a search of 1\u2013512 characters without control characters.");
}

TEST(MailSearchScreen, TappingAMatchClosesWithIt)
{
    Searcher searcher;
    searcher.result = MailSearchResult({match(9, QStringLiteral("Pick"), false)}, false);
    MailSearchScreen screen(searcher, account(), QStringLiteral("INBOX"), QStringLiteral("pick"));
    screen.show();
    std::optional<MailItem> picked;
    QObject::connect(&screen.state(), &MailSearchState::closed, [&](std::optional<MailItem> item) { picked = item; });
    auto *list = screen.findChild<QListWidget *>(QStringLiteral("searchResults"));
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));
    // The signal is emitted as a real activation would emit it. The next line checks picked at
    // once, so closed must fire during this emit.
    Q_EMIT list->itemActivated(list->item(0));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->uid(), 9);
}

TEST(MailSearchScreen, EmptyAnswerAndAPageTornDownMidSearch)
{
    Searcher searcher;
    {
        // This first screen is not held and gets the default empty result; its scope ends before
        // the held search below begins.
        MailSearchScreen screen(searcher, account(), QStringLiteral("INBOX"), QStringLiteral("none"));
        screen.show();
        auto *empty = screen.findChild<QLabel *>(QStringLiteral("searchEmpty"));
        ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
        EXPECT_EQ(empty->text(), "No matches in this folder");
    }
    searcher.hold();
    auto screen = std::make_unique<MailSearchScreen>(searcher, account(), QStringLiteral("INBOX"), QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return searcher.waiting() == 1; }));
    // The screen is destroyed while its search is still held. After release, the pending search
    // must run to its end without the destroyed screen, and waiting() reaching zero shows that it
    // did.
    screen.reset();
    searcher.release();
    EXPECT_TRUE(waitUntil([&] { return searcher.waiting() == 0; }));
}

} // namespace
} // namespace veltrano::search::test
