// Opening the composer: the question about a very long original, and a
// dialog or a page by the window's width.

#include "composer_fixture.h"
#include "support/scripted_confirm_dialogs.h"
#include "ui/composer/show_composer.h"

#include <QWidget>

namespace veltrano::composer::test {
namespace {

class ShowComposer : public Composer {
protected:
    // Packs the fixture's repository, store, mail, questions, clock and account into
    // ComposerInputs in the struct's positional order, with the optional original to answer and
    // the picker passed by address.
    ComposerInputs inputs(std::optional<MailItem> original = {})
    {
        return ComposerInputs{*repository, *store, mail, questions, clock, acct, std::nullopt, std::move(original),
                              false, false, &picker};
    }
    // An original whose body is length copies of 'a', used to probe the 60,000-unit quoting limit.
    static MailItem originalOf(qsizetype length)
    {
        MailItem::Fields f;
        f.subject = QStringLiteral("Long");
        f.body = QString(length, u'a');
        return MailItem(std::move(f));
    }
    // Starts showComposer and returns the frame it opened (nothing when none).
    ComposerFrame *open(QCoro::Task<std::optional<ComposerResult>> &task, ComposerInputs in)
    {
        // The task is kept in the caller's variable so the coroutine outlives this call. settle
        // lets queued events run, so the frame exists before findChild looks for it.
        task = showComposer(&window, std::move(in), confirms);
        settle();
        return window.findChild<ComposerFrame *>();
    }
    void SetUp() override
    {
        Composer::SetUp();
        // A 700-wide window sits exactly on the dialog threshold.
        window.resize(700, 800);
        window.show();
    }
    void TearDown() override
    {
        // Frames left open, for example by a failed assertion, are deleted here before the base
        // teardown runs, not later with the window.
        for (ComposerFrame *frame : window.findChildren<ComposerFrame *>())
            delete frame;
        Composer::TearDown();
    }

    QWidget window;
    ScriptedConfirmDialogs confirms;
};

TEST_F(ShowComposer, ADialogFrom700LogicalPixelsAndAPageBelow)
{
    // Both sides of the threshold: 700 gives a framed dialog, 699 a frameless page.
    for (const int width : {700, 699}) {
        window.resize(width, 800);
        QCoro::Task<std::optional<ComposerResult>> task;
        ComposerFrame *frame = open(task, inputs());
        ASSERT_TRUE(frame) << width;
        if (width == 700) {
            // The dialog's size does not follow the 700 by 800 window.
            EXPECT_EQ(frame->size(), QSize(720, 704));
            EXPECT_FALSE(frame->windowFlags() & Qt::FramelessWindowHint);
        } else {
            EXPECT_TRUE(frame->windowFlags() & Qt::FramelessWindowHint);
        }
        frame->reject(); // Escape runs the close flow: untouched, so it closes
        // An untouched composer that is closed yields no result.
        EXPECT_FALSE(runTask(std::move(task)));
        settle();
        // Deferred deletes from the closed frame are flushed so the next iteration's findChild
        // cannot find it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ShowComposer, OnlyOriginalsOverSixtyThousandUnitsAsk)
{
    QCoro::Task<std::optional<ComposerResult>> task;
    // Exactly 60,000 units opens without a question, and the body still ends with the quoted text.
    ComposerFrame *frame = open(task, inputs(originalOf(60'000)));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(confirms.asked().isEmpty());
    EXPECT_TRUE(frame->state().body().endsWith(u'a'));
    frame->reject();
    runTask(std::move(task));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    confirms.answer(std::nullopt); // dismissed: no composer
    EXPECT_FALSE(runTask(showComposer(&window, inputs(originalOf(60'001)), confirms)));
    EXPECT_FALSE(window.findChild<ComposerFrame *>());
    // Only the 60,001-unit original asked a question; the earlier 60,000-unit open asked none.
    ASSERT_EQ(confirms.asked().size(), 1);
    EXPECT_EQ(confirms.asked()[0].title, QStringLiteral("Quote the first section?"));

    confirms.answer(true);
    QCoro::Task<std::optional<ComposerResult>> shortened;
    // Accepting opens the composer with the shortened original, and the note is then quoted like
    // any other body line.
    frame = open(shortened, inputs(originalOf(60'001)));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->state().body().endsWith(
        QStringLiteral("> [Quoted text shortened to the first section of the original message.]")));
    frame->reject();
    runTask(std::move(shortened));
}

TEST_F(ShowComposer, ClosingTheWindowRunsTheComposersCloseFlow)
{
    QCoro::Task<std::optional<ComposerResult>> task;
    ComposerFrame *frame = open(task, inputs());
    ASSERT_TRUE(frame);
    frame->state().setBody(QStringLiteral("typed"));
    // Two close attempts use these answers in order: keep editing first, then save.
    questions.closeAnswers = {CloseChoice::keepEditing, CloseChoice::save};
    // While the user keeps editing, closeAll reports false and the composer stays open after one
    // question.
    EXPECT_FALSE(runTask(ComposerFrame::closeAll(&window)));
    EXPECT_EQ(questions.closeAsked, 1);
    // The second attempt saves, so the close succeeds, the composer task ends with no result, and
    // the typed text becomes the only stored draft.
    EXPECT_TRUE(runTask(ComposerFrame::closeAll(&window)));
    EXPECT_FALSE(runTask(std::move(task)));
    const QList<Draft> stored = runTask(repository->listDrafts());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].body(), QStringLiteral("typed"));
}

} // namespace
} // namespace veltrano::composer::test
