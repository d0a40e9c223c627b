// The conflict review over versions read from a real Dovecot account, whose
// subjects, recipients and texts hold markup, entities, very long and
// right-to-left text, an override and a stray isolate closer. Every card is
// walked and hovered: no label, button or tool tip reads any of it as
// markup or mnemonic, nor leaves a direction control open past it; the
// titles show each subject as it was written, and none widens the page. The
// screenshot goes to <build>/screenshots/.

#include "../../sync/provider_drafts/sync_pass_fixture.h"
#include "support/screenshot.h"
#include "support/widget_text_walk.h"
#include "ui/provider_drafts/provider_draft_conflicts_screen.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace veltrano {
namespace {

using provider_drafts::ProviderDraftConflictsScreen;
using provider_drafts::ProviderDraftConflictsState;
using test::passLimit;
using test::runTask;

class ConflictReviewOutsideText : public test::DovecotSyncPass {
protected:
    void write(test::Device &device, const QString &id, const QString &subject, const QString &body)
    {
        const std::optional<Draft> stored = find(device, id);
        runTask(device.drafts->save(Draft(id, account().draftMailbox(), stored ? stored->revision() : 0, QDateTime(),
                                          {.to = QStringLiteral("\"%1\" <bob@example.org>").arg(subject),
                                           .subject = subject,
                                           .body = body})));
    }
    // Whether a visible label of the screen shows exactly `text`.
    static bool showsLabel(const QWidget &screen, const QString &text)
    {
        for (const QLabel *label : screen.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&screen) && label->text() == text)
                return true;
        }
        return false;
    }
};

TEST_F(ConflictReviewOutsideText, HostileVersionsFromTheMailboxAreShownAsText)
{
    // Each draft is written on A, adopted by B, then edited on both at once:
    // A's version and B's carry different hostile texts as subject, recipient
    // name and text.
    const QStringList texts = test::hostileTexts();
    const qsizetype drafts = texts.size() / 2;
    for (qsizetype i = 0; i < drafts; ++i)
        write(a, QStringLiteral("d%1").arg(i), QStringLiteral("first"), QStringLiteral("first"));
    pass(a);
    pass(b);
    QSet<QString> conflicting;
    for (qsizetype i = 0; i < drafts; ++i) {
        const QString id = QStringLiteral("d%1").arg(i);
        conflicting.insert(draftIdOf(a, id));
        write(a, id, texts.at(2 * i), texts.at(2 * i + 1));
        write(b, adoptedId(id), texts.at(2 * i + 1), texts.at(2 * i));
    }
    pass(a);
    ASSERT_EQ(pass(b).conflicts, drafts);

    ProviderDraftConflictsScreen screen(
        std::make_unique<ProviderDraftConflictsState>(*b.drafts, *b.gateway, account(), conflicting));
    screen.resize(640, 720);
    screen.show();
    const auto *scroll = screen.findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    test::WidgetTextWalk walk;
    for (qsizetype reviewed = 0; reviewed < drafts; ++reviewed) {
        ProviderDraftConflictsState &state = screen.state();
        ASSERT_TRUE(test::waitUntilSettled([&] { return !state.busy() && state.loaded(); }, passLimit));
        ASSERT_EQ(state.error(), std::nullopt);
        const QList<provider_drafts::ConflictChoice> choices = state.choices();
        QStringList subjects;
        for (const provider_drafts::ConflictChoice &choice : choices.mid(1)) {
            subjects.append(choice.title);
            // A long one is cut to the card's width.
            if (choice.title.size() < 100)
                EXPECT_TRUE(showsLabel(screen, closedDirectionControls(choice.title))) << choice.title.toStdString();
        }
        EXPECT_EQ(subjects.size(), 2);
        for (const QString &subject : subjects)
            EXPECT_TRUE(texts.contains(subject)) << subject.toStdString();
        walk.tree(screen, QStringLiteral("review ") + subjects.join(u'|').left(40));
        test::saveScreenshot(screen, QStringLiteral("provider-draft-conflicts-outside-text-%1").arg(reviewed + 1));
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "a version widens the page past the window";

        state.select(QStringLiteral("local"));
        screen.findChild<QAbstractButton *>(QStringLiteral("conflictKeep"))->click();
        ASSERT_TRUE(test::waitUntilSettled(
            [&] { return state.finished() || (state.remaining().size() == drafts - reviewed - 1 && !state.busy()); },
            passLimit));
    }
    EXPECT_TRUE(screen.state().finished());
    EXPECT_EQ(walk.faults, QStringList()) << walk.faults.size() << " places misread outside text";
}

} // namespace
} // namespace veltrano
