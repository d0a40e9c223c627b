// The conflict review page offscreen, over a conflict of three devices
// whose provider history is kept in memory; the page's screenshot goes to
// <build>/screenshots/.

#include "../../sync/provider_drafts/provider_import_fixture.h"
#include "support/async_test.h"
#include "ui/provider_drafts/provider_draft_conflicts_screen.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

namespace veltrano {
namespace {

using provider_drafts::ProviderDraftConflictsScreen;
using provider_drafts::ProviderDraftConflictsState;
using test::runTask;

// Fixture for a conflict on draft "d1" among three devices, where the provider history lives in
// memory; the A and B devices come from ProviderImport, while C is built here with its own
// database.
class ConflictReview : public test::ProviderImport {
protected:
    // A writes the draft, B and C adopt it, then all three edit it: A with a
    // subject and a long body, C with nothing but white space.
    void SetUp() override
    {
        ProviderImport::SetUp();
        // A's first upload; its draftId names the conflict in every test, and record() reads the
        // versions under it.
        first = saveOnA("d1", "first");
        // B's local id for the adopted draft, used for B's edit, for the route in record() and for
        // the final body checks.
        localB = adoptOnB(*first).id();
        // C gets a separate database under _dirC but shares the fixture's cipher and clock, and
        // the member keeps it alive after SetUp.
        c = std::make_unique<SqliteDraftRepository>(_dirC.filePath(QStringLiteral("veltrano.db")), cipher, clock);
        adoptOn(*c, *first);
        // A's edit: a subject and 200 'w' characters, the body that the first test later expects
        // on B.
        saveOn(a(), "d1", "Lunch plans", QString(200, u'w'));
        // The revision of this upload is the choice id that the tests select to keep A's version.
        onA = stage("d1");
        saveOn(b(), localB, "", "B's words");
        stage(b(), localB);
        // saveOn dereferences the draft it finds, so this step needs C to hold a draft under
        // localB; its white-space body is what the first test expects to see as "Empty message".
        saveOn(*c, localB, "", " \n\t ");
        stage(*c, localB);
    }
    // Saves a new version on top of the stored one, reusing its revision; the id must already
    // exist, because the found draft is dereferenced without a check.
    void saveOn(SqliteDraftRepository &device, const QString &id, const QString &subject, const QString &body)
    {
        const Draft stored = *runTask(device.findById(id));
        runTask(device.save(Draft(id, mailbox, stored.revision(), QDateTime(),
                                  {.to = "bob@example.org", .subject = subject, .body = body})));
    }
    // Builds the conflict record from the provider index as it is at call time, so a load after
    // later saves sees them; withRoute false leaves the route empty.
    ProviderConflictRecord record(bool withRoute = true)
    {
        const ProviderDraftIndex at = index();
        const QList<ProviderDraftContents> versions = versionsOf(at, first->draftId());
        std::optional<ProviderDraftRoute> route;
        if (withRoute)
            route = b().providerLedger().readRoute(localB);
        return ProviderConflictRecord{at, route, versions};
    }
    // Wraps a plain loader in a coroutine for the state; it ignores the account and id it receives
    // and runs load again on each call.
    std::unique_ptr<ProviderDraftConflictsState> state(QSet<QString> ids, std::function<ProviderConflictRecord()> load)
    {
        return std::make_unique<ProviderDraftConflictsState>(
            b(),
            [load](ClientAccount, QString) -> QCoro::Task<ProviderConflictRecord> { co_return load(); }, imap, ids);
    }
    // Joins the visible, non-empty label texts with '|' and turns newlines into spaces, so a check
    // such as "This device|Keep..." matches two labels that come one after the other.
    static QString texts(const QWidget &screen)
    {
        QStringList out;
        for (const QLabel *label : screen.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&screen) && !label->text().isEmpty())
                out.append(QString(label->text()).replace(u'\n', u' '));
        }
        return out.join(u'|');
    }
    static void screenshot(QWidget &screen, const QString &name)
    {
        const QString folder = QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/screenshots");
        // mkpath creates the folder if needed; the grab must then save, or the test fails.
        QDir().mkpath(folder);
        EXPECT_TRUE(screen.grab().save(folder + u'/' + name + QStringLiteral(".png")));
    }

    QTemporaryDir _dirC;
    std::unique_ptr<SqliteDraftRepository> c;
    std::optional<ProviderDraftUpload> first;
    std::optional<ProviderDraftUpload> onA;
    QString localB;
};

TEST_F(ConflictReview, ShowsEveryVersionAndKeepsTheChosenOneThenCloses)
{
    // One conflict id; the loader reads the live record, route included.
    ProviderDraftConflictsScreen screen(state({first->draftId()}, [this] { return record(); }));
    screen.resize(640, 720);
    screen.show();
    ASSERT_TRUE(test::waitUntilSettled([&] { return !screen.state().busy(); }));
    const QString shown = texts(screen);
    EXPECT_TRUE(shown.contains("1 draft conflict to review")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Choose the version to keep. Veltrano will save a new combined history record"));
    EXPECT_TRUE(shown.contains("This device|Keep the draft currently saved here"));
    EXPECT_TRUE(shown.contains("Lunch plans"));
    EXPECT_TRUE(shown.contains("Untitled version|Empty message"));
    EXPECT_FALSE(shown.contains("has not joined provider sync"));
    EXPECT_EQ(screen.state().choices().size(), 4);
    // The local version starts out selected, and the keep button is enabled for it.
    EXPECT_EQ(screen.state().selection(), "local");
    QPushButton *keep = screen.findChild<QPushButton *>(QStringLiteral("conflictKeep"));
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->text(), "Keep selected version");
    EXPECT_TRUE(keep->isEnabled());
    screenshot(screen, QStringLiteral("provider-draft-conflicts"));

    // Choices other than "local" are keyed by upload revision, so this picks A's version.
    screen.state().select(onA->revision());
    keep->click();
    ASSERT_TRUE(test::waitUntil([&] { return screen.state().finished(); }));
    EXPECT_EQ(screen.result(), QDialog::Accepted);
    // Keeping A's version leaves B's local draft with A's 200-character body.
    EXPECT_EQ(runTask(b().findById(localB))->body(), QString(200, u'w'));
}

TEST_F(ConflictReview, PreviewsCollapseWhiteSpaceAndCutAfter180Characters)
{
    // The cases trace the rule: runs of white space become one space and the ends are trimmed, 180
    // characters are kept as they are, 181 become the first 180 plus "…", and white space alone
    // gives an empty preview.
    const QString exact(180, u'x');
    const struct {
        QString body;
        QString preview;
    } cases[] = {
        {QStringLiteral("  one \n\n two\tthree  "), QStringLiteral("one two three")},
        {exact, exact},
        {exact + u'y', exact + QStringLiteral("…")},
        {QStringLiteral(" \n "), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProviderDraftConflictsState::preview(c.body), c.preview);
}

TEST_F(ConflictReview, FailuresShowTheirSentenceAndKeepTheChoice)
{
    // Loading fails: the sentence, no versions.
    std::unique_ptr<ProviderDraftConflictsState> failing =
        state({first->draftId(), QString(32, u'0')}, []() -> ProviderConflictRecord {
            throw StateError(QStringLiteral("This draft no longer has competing versions."));
        });
    runTask(failing->load());
    // The heading counts both ids even though loading failed.
    EXPECT_EQ(failing->heading(), "2 draft conflicts to review");
    EXPECT_EQ(failing->error(), "These versions changed while they were loading. Refresh and try again.");
    EXPECT_TRUE(failing->choices().isEmpty());
    EXPECT_EQ(failing->remaining().front(), QString(32, u'0')); // sorted; it stays first

    // The composer saves while the user chooses: nothing is discarded.
    std::unique_ptr<ProviderDraftConflictsState> review = state({first->draftId()}, [this] { return record(); });
    runTask(review->load());
    review->select(onA->revision());
    // Saving on B after the choice moves B's local draft on, so resolve no longer matches what was
    // loaded.
    saveOn(b(), localB, "", "typed meanwhile");
    runTask(review->resolve());
    EXPECT_EQ(review->error(),
              "The draft changed while you were choosing. Nothing was discarded; refresh and review it again.");
    // A failed resolve keeps the choice and the loaded versions, and leaves the state idle, ready
    // to retry.
    EXPECT_EQ(review->selection(), onA->revision());
    EXPECT_TRUE(review->loaded());
    EXPECT_FALSE(review->busy());
    EXPECT_EQ(runTask(b().findById(localB))->body(), "typed meanwhile");
}

// Another device's subject and text are shown as text: no label reads them
// as markup, and the preview's tool tip is escaped.
TEST_F(ConflictReview, AnotherDevicesMarkupIsShownAsText)
{
    const QString subject = QStringLiteral("<b>bold</b> plans");
    const QString body = QStringLiteral("<img src='/nonexistent/picture'> <a href='https://example.org/'>x</a>");
    saveOn(a(), "d1", subject, body);
    onA = stage("d1");
    ProviderDraftConflictsScreen screen(state({first->draftId()}, [this] { return record(); }));
    screen.show();
    ASSERT_TRUE(test::waitUntilSettled([&] { return !screen.state().busy(); }));
    const QString shown = texts(screen);
    EXPECT_TRUE(shown.contains(subject)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(body)) << shown.toStdString();
    for (const QLabel *label : screen.findChildren<QLabel *>()) {
        // A label counts as markup when it is set to rich text, or when it is set to auto and Qt
        // would guess rich text; such a label must not hold a raw '<'.
        const bool markup = label->textFormat() == Qt::RichText ||
                            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        EXPECT_FALSE(markup && label->text().contains(u'<')) << label->text().toStdString();
    }
    int tips = 0;
    for (const QWidget *widget : screen.findChildren<QWidget *>()) {
        const QString tip = widget->toolTip();
        if (!tip.contains(QStringLiteral("example.org")))
            continue;
        ++tips;
        // The tool tip is expected to be rich text, yet with the tags from the body escaped rather
        // than live.
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<img")) || tip.contains(QStringLiteral("<a "))) << tip.toStdString();
    }
    // Exactly one widget carries the body's address in its tool tip.
    EXPECT_EQ(tips, 1) << "the preview's tool tip holds the whole text";
}

TEST_F(ConflictReview, AConflictWithoutALocalRouteOnlyExplains)
{
    // Without a route, the state only explains the conflict: it offers no choices, and the keep
    // button is hidden.
    ProviderDraftConflictsScreen screen(state({first->draftId()}, [this] { return record(false); }));
    screen.show();
    ASSERT_TRUE(test::waitUntilSettled([&] { return !screen.state().busy(); }));
    EXPECT_TRUE(texts(screen).contains("This device has a matching older local draft that has not joined provider "
                                       "sync yet. It was left untouched."));
    EXPECT_TRUE(screen.state().choices().isEmpty());
    EXPECT_FALSE(screen.findChild<QPushButton *>(QStringLiteral("conflictKeep"))->isVisible());
}

} // namespace
} // namespace veltrano
