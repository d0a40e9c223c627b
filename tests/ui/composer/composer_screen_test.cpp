// The composer screen offscreen: what a person sees of the state (which
// actions are offered, the file rows, the conflict's extra action, the
// progress bar while sending) and that typing reaches the state.

#include "composer_fixture.h"
#include "support/screenshot.h"
#include "ui/composer/composer_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace veltrano::composer::test {
namespace {

class ComposerScreenTest : public Composer {
protected:
    ComposerScreen &show(std::optional<Draft> draft = {})
    {
        start(std::move(draft));
        screen = std::make_unique<ComposerScreen>(*state);
        screen->resize(720, 704);
        screen->show();
        settle();
        return *screen;
    }
    void TearDown() override
    {
        screen.reset();
        Composer::TearDown();
    }
    template <typename W> W *child(const QString &name) const
    {
        W *found = screen->findChild<W *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    bool shown(const QString &name) const
    {
        QWidget *w = child<QWidget>(name);
        return w && w->isVisibleTo(screen.get());
    }
    QStringList fileRows() const
    {
        QStringList rows;
        for (QLabel *label : screen->findChildren<QLabel *>(QStringLiteral("composerFile")))
            rows.append(label->text());
        return rows;
    }

    std::unique_ptr<ComposerScreen> screen;
};

TEST_F(ComposerScreenTest, TypingEnablesSendAndSendingShowsProgress)
{
    show();
    auto *send = child<QPushButton>("composerSend");
    EXPECT_TRUE(child<QPushButton>("composerAttach")->isEnabled());
    EXPECT_FALSE(shown("composerSaveCopy"));
    EXPECT_FALSE(shown("composerProgress"));

    QTest::keyClicks(child<QLineEdit>("composerTo"), QStringLiteral("bob@example.org"));
    QTest::keyClicks(child<QLineEdit>("composerSubject"), QStringLiteral("Plans"));
    EXPECT_EQ(state->to(), "bob@example.org");
    EXPECT_EQ(state->subject(), "Plans");
    EXPECT_TRUE(send->isEnabled());

    // While the message goes out the progress bar shows and nothing can
    // be started twice.
    bool progressWhileSending = false, sendWhileSending = true, attachWhileSending = true;
    mail.onSend = [&] {
        progressWhileSending = shown("composerProgress");
        sendWhileSending = send->isEnabled();
        attachWhileSending = child<QPushButton>("composerAttach")->isEnabled();
    };
    send->click();
    ASSERT_TRUE(veltrano::test::waitUntil([&] { return closings == 1; }));
    EXPECT_TRUE(progressWhileSending);
    EXPECT_FALSE(sendWhileSending);
    EXPECT_FALSE(attachWhileSending);
    ASSERT_EQ(mail.sent.size(), 1);
    EXPECT_EQ(mail.sent[0].to, "bob@example.org");
}

// The line an autosave leaves appears while the person types and moves no
// field: a click aimed at Subject still lands on it.
TEST_F(ComposerScreenTest, TheAutosavesLineMovesNoField)
{
    show();
    auto *to = child<QLineEdit>("composerTo");
    auto *subject = child<QLineEdit>("composerSubject");
    const auto placed = [this](QWidget *field) {
        return QRect(field->mapTo(screen.get(), QPoint(0, 0)), field->size());
    };
    QTest::keyClicks(to, QStringLiteral("bob@example.org"));
    settle();
    const QRect toBefore = placed(to), subjectBefore = placed(subject);
    advance(3'000ms);
    ASSERT_EQ(state->statusMessage(), "Draft saved. Other signed-in devices receive it automatically.");
    EXPECT_TRUE(shown("composerStatus"));
    EXPECT_EQ(child<QLabel>("composerStatus")->text(), *state->statusMessage());
    EXPECT_EQ(placed(to), toBefore);
    EXPECT_EQ(placed(subject), subjectBefore);
}

// A file row shows its name and size in whole KB (rounded up); a file whose
// bytes are elsewhere adds " • Download needed" and holds sending back.
TEST_F(ComposerScreenTest, FileRowsShowSizeAndWhatIsMissing)
{
    const DraftAttachment here = runTask(repository->addAttachment(QStringLiteral("notes.txt"), QByteArray(2049, 'n')));
    const DraftAttachment elsewhere(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("far.txt"),
                                    QString(64, u'a'), 5);
    show(Draft(QStringLiteral("acct-1--9"), acct.draftMailbox(), 1, clock.now(),
               {.to = QStringLiteral("ann@example.org"), .subject = QStringLiteral("s"),
                .attachments = {here, elsewhere}}));
    EXPECT_EQ(fileRows(), QStringList({"notes.txt\n3 KB", "far.txt\n1 KB \u2022 Download needed"}));
    EXPECT_FALSE(child<QPushButton>("composerSend")->isEnabled());
    EXPECT_TRUE(shown("composerRetryDownload"));
    veltrano::test::saveScreenshot(*screen, "composer-files");

    state->removeFile(1);
    settle();
    EXPECT_EQ(fileRows(), QStringList({"notes.txt\n3 KB"}));
    EXPECT_TRUE(child<QPushButton>("composerSend")->isEnabled());
    EXPECT_FALSE(shown("composerRetryDownload"));
}

// "Save as new draft" appears only when another device changed the draft,
// with the sentence that explains it; Send and Save draft step back.
TEST_F(ComposerScreenTest, AConflictOffersSaveAsNewDraft)
{
    show();
    state->setBody(QStringLiteral("mine"));
    ASSERT_TRUE(runTask(state->save()));
    EXPECT_FALSE(shown("composerSaveCopy"));
    const Draft mine = *state->current();
    runTask(repository->save(Draft(mine.id(), mine.mailbox(), 1, clock.now(), {.body = QStringLiteral("theirs")})));
    state->setBody(QStringLiteral("mine, edited"));
    EXPECT_FALSE(runTask(state->save()));
    settle();
    EXPECT_TRUE(shown("composerSaveCopy"));
    EXPECT_TRUE(child<QPushButton>("composerSaveCopy")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("composerSend")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("composerSaveDraft")->isEnabled());
    EXPECT_EQ(child<QLabel>("composerStatus")->text(),
              "This draft changed on another device. Save a new copy to keep your edits without replacing it.");

    child<QPushButton>("composerSaveCopy")->click();
    ASSERT_TRUE(veltrano::test::waitUntil([&] { return !state->draftConflict(); }));
    settle();
    EXPECT_FALSE(shown("composerSaveCopy"));
}

} // namespace
} // namespace veltrano::composer::test
