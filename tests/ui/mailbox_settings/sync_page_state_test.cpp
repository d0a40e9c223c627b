// A sync page's state over a scripted source on a manual clock: what it
// loads, its actions, and its own periodic synchronisation (30 s in the
// foreground only, at once on resume, back-off after failures). Offscreen
// screenshots of both pages go to <build>/screenshots/.

#include "core/errors.h"
#include "domain/mail_failure.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "ui/mailbox_settings/page_frame.h"
#include "ui/mailbox_settings/sync_page_screen.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace veltrano::mailbox_settings {
namespace {

using namespace std::chrono_literals;

// Tests SyncPageState through ScriptedSource, a SyncPageSource that answers from a Script the test
// edits between steps, on a ManualClock so timed synchronisation runs only when the test advances
// time. The fixture's open() replaces any earlier state, runs its first load and settles; TearDown
// closes a state still held, so its timer stops. Script also records what the page asked for: the
// number of synchronize calls and the head and head-id sets passed to choose. head() builds one
// version as JSON with an id and a signature. The last test renders both page forms into
// screenshots.
json::Json head(const char *id, const char *text) { return json::Json{{"id", id}, {"signature", text}}; }

// What the page asked of its sync, and what the sync answers.
struct Script {
    // Read by enabled(); enable() sets it to true.
    bool enabled = true;
    std::vector<json::Json> heads;
    int pending = 0;
    std::optional<QString> previous;
    bool failRead = false;
    int synchronizations = 0;
    // Called inside synchronize after the count is raised, so a run that throws is still counted.
    std::function<void()> onSynchronize; // may throw
    // One entry per choose call, holding the head ids it was given.
    QList<QSet<QString>> chosenWith;
    json::Json chosen;
};

class ScriptedSource : public SyncPageSource {
public:
    explicit ScriptedSource(Script &script) : _script(script)
    {
        _texts.title = QStringLiteral("Mailbox signature sync");
        _texts.heading = QStringLiteral("ann@example.com");
        _texts.pendingSuffix = QStringLiteral(" signature changes waiting to upload.");
        _texts.chooseLabel = QStringLiteral("Use this signature");
        _texts.singleHeading = QStringLiteral("Current mailbox signature");
        _texts.conflictHeading = QStringLiteral("Both versions are saved.");
        _texts.enableLabel = QStringLiteral("Enable mailbox signature sync");
    }
    const SyncPageTexts &texts() const override { return _texts; }
    bool enabled() const override { return _script.enabled; }
    QCoro::Task<SyncPageJournal> read() const override
    {
        // The FormatError reaches whoever awaits the read, which is how a failed load is scripted.
        if (_script.failRead)
            throw FormatError(QStringLiteral("Invalid test data."));
        co_return SyncPageJournal{_script.heads, _script.pending};
    }
    QCoro::Task<void> synchronize() const override
    {
        ++_script.synchronizations;
        if (_script.onSynchronize)
            _script.onSynchronize();
        co_return;
    }
    QCoro::Task<void> enable() const override
    {
        _script.enabled = true;
        co_return;
    }
    QCoro::Task<void> choose(json::Json head, QSet<QString> heads) const override
    {
        _script.chosen = head;
        _script.chosenWith.push_back(heads);
        co_return;
    }
    QCoro::Task<void> restorePrevious(QSet<QString>) const override
    {
        // Always throws, so the page's restorePrevious shows this sentence.
        throw StateError(QStringLiteral("No previous local value is saved."));
        co_return;
    }
    std::optional<QString> previousValue() const override { return _script.previous; }
    QString versionText(const json::Json &h, bool card) const override
    {
        const QString text = json::asString(h["signature"]);
        // card selects the form used on version cards, where an empty signature gets a
        // placeholder; otherwise the raw text is returned.
        return card && text.isEmpty() ? QStringLiteral("(Empty signature)") : text;
    }

private:
    Script &_script;
    SyncPageTexts _texts;
};


class SyncPageStateTest : public ::testing::Test {
protected:
    // Waits until what the clock made due has run, through everything it
    // queued on the event loop.
    void settle() { EXPECT_TRUE(test::waitUntilSettled([this] { return clock.nothingDue(); })); }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
    SyncPageState &open()
    {
        // Each call makes a new state over the same script, so counts carry over when a test
        // reopens.
        state = std::make_unique<SyncPageState>(std::make_unique<ScriptedSource>(script), clock);
        test::runTask(state->open());
        settle();
        return *state;
    }
    void TearDown() override
    {
        if (state)
            test::runTask(state->close());
    }

    ManualClock clock;
    Script script;
    std::unique_ptr<SyncPageState> state;
};

TEST_F(SyncPageStateTest, APageWhoseSyncIsOffNeverRunsItsJob)
{
    script.enabled = false;
    open();
    advance(60s);
    EXPECT_EQ(script.synchronizations, 0);
    EXPECT_FALSE(state->busy());
}

TEST_F(SyncPageStateTest, RunsEveryThirtySecondsInTheForegroundOnlyAndAtOnceOnResume)
{
    open();
    EXPECT_EQ(script.synchronizations, 1); // at once after the first load
    advance(29s);
    EXPECT_EQ(script.synchronizations, 1);
    advance(1s);
    EXPECT_EQ(script.synchronizations, 2);

    // No run happens while paused; resuming runs one at once instead of waiting for the next 30 s
    // tick.
    state->applicationStateChanged(AppLifecycleState::paused);
    advance(90s);
    EXPECT_EQ(script.synchronizations, 2);
    state->applicationStateChanged(AppLifecycleState::resumed);
    settle();
    EXPECT_EQ(script.synchronizations, 3);

    // After closing nothing runs.
    test::runTask(state->close());
    advance(90s);
    EXPECT_EQ(script.synchronizations, 3);
}

TEST_F(SyncPageStateTest, AFailedRunShowsItsSentenceAndBacksOffFifteenThenThirtySeconds)
{
    script.onSynchronize = [] { throw MailFailure(QStringLiteral("Mailbox operation failed.")); };
    open();
    EXPECT_EQ(script.synchronizations, 1);
    EXPECT_EQ(state->statusMessage(), SyncPageState::fallbackSentence());
    // The first failure delays the next run by 15 s, so nothing runs at 14 s; the second delays it
    // by 30 s.
    advance(14s);
    EXPECT_EQ(script.synchronizations, 1);
    advance(1s);
    EXPECT_EQ(script.synchronizations, 2);
    advance(29s);
    EXPECT_EQ(script.synchronizations, 2);
    advance(1s);
    EXPECT_EQ(script.synchronizations, 3);

    // A state error shows its own sentence.
    script.onSynchronize = [] { throw StateError(QStringLiteral("Versions changed. Review the conflict again.")); };
    // Within 60 s a run throws the StateError, and its own message replaces the fallback sentence.
    advance(60s);
    EXPECT_EQ(state->statusMessage(), "Versions changed. Review the conflict again.");
}

TEST_F(SyncPageStateTest, ChoosingAVersionNamesEveryHeadAndAFailedLoadKeepsWhatIsShown)
{
    script.heads = {head("a", ""), head("b", "Regards")};
    script.pending = 2;
    open();
    ASSERT_EQ(state->heads().size(), 2u);
    EXPECT_EQ(state->pendingCount(), 2);
    EXPECT_EQ(state->versionText(state->heads()[0]), "(Empty signature)");

    // Index 1 is head b, and choose passes both ids, a and b, along with it.
    test::runTask(state->choose(1));
    EXPECT_EQ(script.chosen, head("b", "Regards"));
    EXPECT_EQ(script.chosenWith, (QList<QSet<QString>>{{QStringLiteral("a"), QStringLiteral("b")}}));

    // With reads now failing and the script's heads emptied, the page keeps the two heads it
    // showed after the failed restore.
    script.failRead = true;
    script.heads.clear();
    test::runTask(state->restorePrevious());
    EXPECT_EQ(state->statusMessage(), "No previous local value is saved.");
    EXPECT_EQ(state->heads().size(), 2u);
    EXPECT_FALSE(state->busy());
}

TEST_F(SyncPageStateTest, PagesOffscreen)
{
    QWidget window;
    window.resize(480, 760);
    window.show();
    const QString folder = QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const auto shoot = [&](const char *name) {
        auto *page = new PageFrame(state->texts().title, &window);
        page->content()->addWidget(new SyncPageScreen(*state, page));
        page->show();
        settle();
        EXPECT_TRUE(page->grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
        return page;
    };

    script.enabled = false;
    open();
    PageFrame *off = shoot("sync-page-not-enabled");
    EXPECT_TRUE(off->findChild<QPushButton *>(QStringLiteral("enableButton")));
    delete off;
    test::runTask(state->close());

    script.enabled = true;
    script.heads = {head("a", "Ann"), head("b", "")};
    // An empty previous value, unlike nullopt, is shown as "(Empty)".
    script.previous = QString();
    open();
    PageFrame *conflict = shoot("sync-page-conflict");
    EXPECT_EQ(conflict->findChildren<QPushButton *>(QStringLiteral("chooseButton")).size(), 2);
    EXPECT_EQ(conflict->findChild<QLabel *>(QStringLiteral("previousValue"))->text(), "(Empty)");
    // pending keeps its default 0, which is placed before the source's suffix.
    EXPECT_EQ(conflict->findChild<QLabel *>(QStringLiteral("pendingLine"))->text(),
              "0 signature changes waiting to upload.");
    delete conflict;
}

} // namespace
} // namespace veltrano::mailbox_settings
