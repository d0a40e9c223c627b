// The online search: what each answer shows, editing drops the answer,
// one search at a time, and answers after the page closed are dropped.

#include "ui/search/mail_search_state.h"

#include "domain/mail_failure.h"
#include "mail/gateway/mail_search.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/scripted_answers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrano::search::test {
namespace {

using veltrano::test::runTask;
using veltrano::test::waitUntil;

// The sender name defaults to empty, so subtitleOf falls back to the email address, as RowTexts
// checks.
MailItem item(qint64 uid, QString subject, QString from = {}, bool read = false)
{
    MailItem::Fields f;
    f.uid = uid;
    f.folder = QStringLiteral("INBOX");
    f.subject = std::move(subject);
    f.from = std::move(from);
    f.email = QStringLiteral("a@example.org");
    f.read = read;
    return MailItem(std::move(f));
}

// Checks the query as the gateway does, then answers from `answer`.
class FakeSearcher : public MailSearcher, public veltrano::test::ScriptedAnswers {
public:
    // The recorded call carries the account id, the folder and the query in brackets, so any
    // leading or trailing spaces in the query stay visible in calls.
    QCoro::Task<MailSearchResult> search(ClientAccount account, QString folder, QString query) override
    {
        gateway::searchTerm(query);
        auto answering = answer(QStringLiteral("search %1 %2 [%3]").arg(account.id(), folder, query));
        co_await std::move(answering);
        co_return result;
    }
    MailSearchResult result{{}, false};
};

ClientAccount account()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("a1");
    return ClientAccount(f);
}

class MailSearch : public ::testing::Test {
protected:
    // Each opened state reports its close into closedCount and picked. The lambda has no context
    // object, so the connection ends when the state is destroyed.
    std::unique_ptr<MailSearchState> open(QString query)
    {
        auto state = std::make_unique<MailSearchState>(searcher, account(), QStringLiteral("INBOX"), std::move(query));
        QObject::connect(state.get(), &MailSearchState::closed, [this](std::optional<MailItem> item) {
            ++closedCount;
            picked = std::move(item);
        });
        return state;
    }
    FakeSearcher searcher;
    int closedCount = 0;
    std::optional<MailItem> picked;
};

TEST_F(MailSearch, AnswersAndTheirTexts)
{
    // A query of spaces only is refused before any call is recorded: the error is set and the
    // result stays empty.
    auto state = open(QStringLiteral("   "));
    EXPECT_EQ(state->result(), std::nullopt) << "nothing below the field before an answer";
    runTask(state->search());
    EXPECT_EQ(state->error(), "Enter a search of 1\u2013512 characters without control characters.");
    EXPECT_EQ(state->result(), std::nullopt);

    state->setQuery(QStringLiteral(" invoice "));
    runTask(state->search());
    EXPECT_EQ(searcher.calls.back(), "search a1 INBOX [ invoice ]") << "the query goes unchanged";
    EXPECT_EQ(state->emptyText(), "No matches in this folder");
    EXPECT_EQ(state->note(), std::nullopt);

    // The uids run from 200 down to 101, giving exactly 100 items, newest first. With the second
    // field true, the note about the newest 100 appears.
    QList<MailItem> newest;
    for (int uid = 200; uid > 100; --uid)
        newest.append(item(uid, QStringLiteral("s%1").arg(uid)));
    searcher.result = MailSearchResult(newest, true);
    runTask(state->search());
    EXPECT_EQ(state->note(), "Showing the newest 100 matches. Add more detail to narrow your search.");
    EXPECT_EQ(state->result()->items().size(), 100);
    EXPECT_EQ(state->emptyText(), std::nullopt);

    // An exception that is not a MailFailure, here a runtime_error, is shown as the generic
    // could-not-reach sentence.
    searcher.failures.push_back(std::make_exception_ptr(std::runtime_error("tls")));
    runTask(state->search());
    EXPECT_EQ(state->error(), "Search could not reach the mailbox. Try again when connected.");
    EXPECT_EQ(state->query(), " invoice ") << "the query stays for another try";
}

TEST_F(MailSearch, TypingClearsTheAnswerWithoutSearching)
{
    searcher.result = MailSearchResult({item(5, QString())}, false);
    auto state = open(QStringLiteral("x"));
    runTask(state->search());
    ASSERT_TRUE(state->result());
    state->setQuery(QStringLiteral("xy"));
    EXPECT_EQ(state->result(), std::nullopt);
    EXPECT_EQ(searcher.calls.size(), 1);

    // A MailFailure's own text is shown as the error, unchanged.
    searcher.failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("Gone."))));
    runTask(state->search());
    ASSERT_EQ(state->error(), "Gone.");
    state->setQuery(QStringLiteral("xyz"));
    EXPECT_EQ(state->error(), std::nullopt);

    // The field holds at most 512 characters.
    state->setQuery(QString(600, QLatin1Char('q')));
    // 600 characters are cut to the 512 the field accepts.
    EXPECT_EQ(state->query().size(), 512);
}

TEST_F(MailSearch, RowTexts)
{
    EXPECT_EQ(MailSearchState::titleOf(item(1, QString())), "(No subject)");
    EXPECT_EQ(MailSearchState::titleOf(item(1, QStringLiteral("Hi"))), "Hi");
    EXPECT_EQ(MailSearchState::subtitleOf(item(1, QString(), QStringLiteral("Ann"))), "Ann");
    EXPECT_EQ(MailSearchState::subtitleOf(item(1, QString())), "a@example.org");
}

TEST_F(MailSearch, OneSearchAtATimeAndLateAnswersAreDropped)
{
    searcher.result = MailSearchResult({item(7, QStringLiteral("late"))}, false);
    auto state = open(QStringLiteral("q"));
    searcher.hold();
    // With the first search held, the second search() returns without reaching the searcher, so
    // calls stays at one.
    auto first = state->search();
    ASSERT_TRUE(waitUntil([&] { return searcher.waiting() == 1; }));
    EXPECT_TRUE(state->busy());
    runTask(state->search());
    EXPECT_EQ(searcher.calls.size(), 1);

    // Going back closes the page with no item.
    state->back();
    EXPECT_EQ(closedCount, 1);
    EXPECT_EQ(picked, std::nullopt);
    searcher.release();
    // Finishing the held search after the close must not fill in a result.
    runTask(std::move(first));
    EXPECT_EQ(state->result(), std::nullopt) << "an answer after close is dropped";
    // Picking after the page has closed must not emit closed a second time.
    state->pick(item(7, QStringLiteral("late")));
    EXPECT_EQ(closedCount, 1) << "a closed page closes once";

    // A page destroyed while its search runs is never touched again.
    auto gone = open(QStringLiteral("q"));
    searcher.hold();
    auto second = gone->search();
    ASSERT_TRUE(waitUntil([&] { return searcher.waiting() == 1; }));
    gone.reset();
    searcher.release();
    runTask(std::move(second));
}

TEST_F(MailSearch, PickingAMatchClosesWithIt)
{
    auto state = open(QStringLiteral("q"));
    state->pick(item(9, QStringLiteral("Pick me")));
    EXPECT_EQ(closedCount, 1);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->uid(), 9);
}

} // namespace
} // namespace veltrano::search::test
