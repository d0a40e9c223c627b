// The composer's state: autosave, the single-flight save, conflicts,
// closing, deleting, sending, attaching and a forward's files.

#include "composer_fixture.h"
#include "sync/provider_drafts/provider_draft_queue.h"

namespace veltrano::composer::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Composer, AutosavesThreeSecondsAfterTheLastEditAndAgainForTypingDuringTheSave)
{
    ComposerState &c = start();
    // A new message starts with two blank lines and the product line; setBody replaces all of it.
    EXPECT_EQ(c.body(), QStringLiteral("\n\nGet Veltrano"));
    c.setBody(QStringLiteral("Hello"));
    // One millisecond short of the three-second autosave delay, so nothing has been written yet.
    advance(2'999ms);
    EXPECT_EQ(writes(), 0);

    // Typing while the save runs: the fields stay enabled, and the edit
    // arrives after the save took its generation.
    bool typed = false;
    // Fires on each change; the first time a save is running it types once, and the flag stops it
    // from reacting again to the change signal that its own setBody emits.
    const auto typing = QObject::connect(&c, &ComposerState::changed, [&] {
        if (!typed && c.saving()) {
            typed = true;
            c.setBody(QStringLiteral("Hello again"));
        }
    });
    // The last millisecond makes the autosave due; it runs and the handler types during it.
    advance(1ms);
    QObject::disconnect(typing);
    ASSERT_TRUE(typed);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(c.statusMessage(), QStringLiteral("Saving your latest changes shortly…"));
    EXPECT_TRUE(c.dirty());
    ASSERT_TRUE(c.current());
    // The stored draft holds the text from when the save began, not the edit made while it ran.
    EXPECT_EQ(c.current()->body(), QStringLiteral("Hello"));
    EXPECT_TRUE(c.current()->id().startsWith(QStringLiteral("acct-1--")));

    // The edit made during the save starts its own three-second wait: at 2,999 ms still one write,
    // at 3,000 ms the second.
    advance(2'999ms);
    EXPECT_EQ(writes(), 1);
    advance(1ms);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(c.current()->body(), QStringLiteral("Hello again"));
    // Each save of the same draft raises its revision by one, so the second write gives revision
    // 2.
    EXPECT_EQ(c.current()->revision(), 2);
    EXPECT_FALSE(c.dirty());
    EXPECT_EQ(c.statusMessage(), QStringLiteral("Draft saved. Other signed-in devices receive it automatically."));
}

// A draft the synchronisation stopped on is never said to reach other
// devices: the status names the stop's cause and way out, whether the stop
// names the draft by its local id or, once mirrored, by its provider id.
TEST_F(Composer, ASavedDraftTheSyncStoppedOnSaysWhyItStaysOnThisDevice)
{
    ComposerState &c = start();
    c.setBody(QStringLiteral("Hello"));
    ASSERT_TRUE(runTask(c.save()));
    const QString localId = c.current()->id();
    // Enrolling mirrors the draft to the provider, and that gives it a provider id, read from the
    // ledger route on the next line.
    runTask(repository->enrollProviderDraft(localId, c.current()->revision(),
                                            ProviderDraftTarget(acct.draftMailbox(), QStringLiteral("Drafts"), 1)));
    const QString providerId = repository->providerLedger().readRoute(localId).value().draftId;
    const QString wayOut = QStringLiteral("Save it again on a device that has it, or review it in the Drafts folder.");
    const QString everywhere = QStringLiteral("Draft saved. Other signed-in devices receive it automatically.");
    struct Case {
        const char *name;
        QList<ProviderDraftStop> stops;
        QString status;
    };
    // The cases run in order on one composer; the last clears the stops to show that the status
    // returns to the everywhere wording.
    const QList<Case> cases = {
        {"nothing stopped", {}, everywhere},
        {"another draft stopped", {{ProviderDraftStop::Kind::tooLarge, "other", "Too large.", "Shorten it."}}, everywhere},
        {"set aside by its provider id",
         {{ProviderDraftStop::Kind::tooLarge, "other", "Too large.", "Shorten it."},
          {ProviderDraftStop::Kind::setAside, providerId, "Draft copies differ. Keep them for reconciliation.", wayOut}},
         "Draft saved on this device. Draft copies differ. Keep them for reconciliation. " + wayOut},
        {"over the limit by its local id",
         {{ProviderDraftStop::Kind::limitReached, localId, "Active provider draft limit reached.",
           "Send or delete drafts."}},
         "Draft saved on this device. Active provider draft limit reached. Send or delete drafts."},
        {"cleared again", {}, everywhere},
    };
    int n = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The fixture's draftStops callback returns this list, so each save sees the stops of its
        // own case.
        stops = test.stops;
        // A different body for each case, so every save has a change to write.
        c.setBody(QStringLiteral("Hello %1").arg(++n));
        ASSERT_TRUE(runTask(c.save()));
        EXPECT_EQ(c.statusMessage(), test.status);
    }
}

TEST_F(Composer, ASaveRequestedDuringASaveJoinsIt)
{
    ComposerState &c = start();
    c.setTo(QStringLiteral("ann@example.org"));
    std::optional<QCoro::Task<bool>> joined;
    // While the first save is running, a second save is requested from inside the change signal.
    const auto joining = QObject::connect(&c, &ComposerState::changed, [&] {
        if (!joined && c.saving())
            joined.emplace(c.save());
    });
    EXPECT_TRUE(runTask(c.save()));
    QObject::disconnect(joining);
    ASSERT_TRUE(joined);
    EXPECT_TRUE(runTask(std::move(*joined)));
    // One write and revision 1 show that the second request joined the first instead of writing
    // again.
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(c.current()->revision(), 1);
}

// A composer whose saved draft "mine" was replaced by another device's
// newer version "theirs"; the composer then has "mine, edited" typed.
Draft changedElsewhere(ComposerState &c, SqliteDraftRepository &repository, Clock &clock)
{
    c.setBody(QStringLiteral("mine"));
    EXPECT_TRUE(runTask(c.save()));
    const Draft mine = *c.current();
    // Another device's newer version, adopted through the repository.
    runTask(repository.save(Draft(mine.id(), mine.mailbox(), 1, clock.now(), {.body = QStringLiteral("theirs")})));
    c.setBody(QStringLiteral("mine, edited"));
    return mine;
}

TEST_F(Composer, ANewerRevisionElsewhereIsAConflictAndSaveAsNewDraftKeepsBoth)
{
    ComposerState &c = start();
    const Draft mine = changedElsewhere(c, *repository, clock);
    // The save is refused instead of overwriting the other device's version.
    EXPECT_FALSE(runTask(c.save()));
    EXPECT_TRUE(c.draftConflict());
    EXPECT_FALSE(c.sendEnabled());
    EXPECT_FALSE(c.saveEnabled());
    EXPECT_EQ(c.statusMessage(), QStringLiteral("This draft changed on another device. Save a new copy to keep your "
                                                "edits without replacing it."));
    advance(3'000ms); // no autosave while in conflict
    EXPECT_EQ(runTask(repository->findById(mine.id()))->body(), QStringLiteral("theirs"));

    // Writes the edits under a new id at revision 1 and leaves the other device's draft unchanged.
    runTask(c.saveCopy());
    ASSERT_TRUE(c.current());
    EXPECT_NE(c.current()->id(), mine.id());
    EXPECT_EQ(c.current()->revision(), 1);
    EXPECT_EQ(c.current()->body(), QStringLiteral("mine, edited"));
    EXPECT_EQ(runTask(repository->findById(mine.id()))->body(), QStringLiteral("theirs"));
    EXPECT_FALSE(c.draftConflict());
}

TEST_F(Composer, ASentOrDeletedRecordIsAConflictToo)
{
    // Each key gets a fresh composer; start replaces the previous state.
    for (const char *key : {"sent", "deleted"}) {
        ComposerState &c = start();
        c.setBody(QStringLiteral("x"));
        ASSERT_TRUE(runTask(c.save()));
        // Written straight into the store, as another device marking the draft sent or deleted
        // would.
        store->save("draft-state:" + c.current()->id(), "preference", json::Json{{key, true}});
        c.setBody(QStringLiteral("y"));
        EXPECT_FALSE(runTask(c.save())) << key;
        EXPECT_TRUE(c.draftConflict()) << key;
        clock.advance(1ms); // the next composer's draft gets an id of its own
    }
}

TEST_F(Composer, ClosingAnUntouchedMessageStoresNothing)
{
    ComposerState &c = start();
    runTask(c.close());
    EXPECT_EQ(closings, 1);
    // Closing without any change leaves no result and asks nothing.
    EXPECT_FALSE(result);
    EXPECT_EQ(questions.closeAsked, 0);
    EXPECT_TRUE(runTask(repository->listDrafts()).isEmpty());
}

TEST_F(Composer, DontSaveAfterAnAutosaveDeletesTheDraft)
{
    ComposerState &c = start();
    c.setBody(QStringLiteral("draft"));
    advance(3'000ms);
    ASSERT_TRUE(c.current());
    EXPECT_FALSE(c.dirty());

    // An empty answer dismisses the first close question; the second close chooses discard.
    questions.closeAnswers = {std::nullopt, CloseChoice::discard};
    runTask(c.close()); // dismissed: stays
    EXPECT_EQ(closings, 0);
    runTask(c.close());
    EXPECT_EQ(questions.closeAsked, 2);
    EXPECT_EQ(closings, 1);
    const std::optional<json::Json> record = draftState(c.current()->id());
    ASSERT_TRUE(record);
    // Discarding a draft that was already autosaved marks its state record deleted.
    EXPECT_EQ((*record)["deleted"], true);
}

TEST_F(Composer, AReopenedDraftWhoseSaveFailsAsksBeforeDiscardingChanges)
{
    const Draft stored = runTask(repository->save(
        Draft(QStringLiteral("acct-1--5"), acct.draftMailbox(), 0, clock.now(), {.body = QStringLiteral("kept")})));
    ComposerState &c = start(stored);
    EXPECT_EQ(c.title(), QStringLiteral("New message"));
    c.setBody(QStringLiteral("lost"));
    // With the repository closed, the save made on close fails.
    repository->close();
    // False declines the discard question; the second answer stays unused, since only one question
    // is asked.
    questions.answers = {false, true};
    runTask(c.close());
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(questions.asked[0].title, QStringLiteral("Discard unsaved changes?"));
    EXPECT_EQ(closings, 0);
    EXPECT_EQ(c.body(), QStringLiteral("lost"));
    // The composer is released before the closed repository it refers to.
    state.reset();
    repository.reset();
}

// Another device deleted or sent the draft open here: an unrouted draft
// learns it from its state record, a mirrored one from its deleted route.
// Saving and closing both offer a new draft, so the typed text survives.
TEST_F(Composer, ADraftDeletedOrSentElsewhereIsKeptAsANewDraftOnClose)
{
    const ProviderDraftTarget target{acct.draftMailbox(), QStringLiteral("Drafts"), 7};
    // Two ways the draft ends elsewhere: a sent mark in its state record, or a provider route that
    // was enrolled and then deleted.
    const std::function<void(const Draft &)> endings[] = {
        [&](const Draft &d) { store->save("draft-state:" + d.id(), "preference", json::Json{{"sent", true}}); },
        [&](const Draft &d) {
            runTask(repository->enrollProviderDraft(d.id(), d.revision(), target));
            runTask(repository->deleteProviderDraft(d.id(), d.revision()));
        },
    };
    for (std::size_t i = 0; i < std::size(endings); ++i) {
        SCOPED_TRACE(i);
        // The loop index goes into the id, so each round stores a draft of its own.
        const Draft stored = runTask(repository->save(Draft(QStringLiteral("acct-1--%1").arg(i), acct.draftMailbox(), 0,
                                                            clock.now(), {.body = QStringLiteral("first")})));
        // Counters are reset for each round, since the fixture outlives the loop.
        closings = 0;
        questions.conflictAsked = 0;
        ComposerState &c = start(stored);
        endings[i](stored);

        c.setBody(QStringLiteral("typed here"));
        EXPECT_FALSE(runTask(c.save()));
        EXPECT_TRUE(c.draftConflict());
        EXPECT_EQ(c.statusMessage(), QStringLiteral("This draft changed on another device. Save a new copy to keep "
                                                    "your edits without replacing it."));

        // Keep editing leaves the composer open; the second close chooses save, which writes the
        // typed text as a new draft.
        questions.conflictAnswers = {CloseChoice::keepEditing, CloseChoice::save};
        runTask(c.close());
        EXPECT_EQ(closings, 0);
        runTask(c.close());
        EXPECT_EQ(questions.conflictAsked, 2);
        EXPECT_EQ(questions.asked.size(), 0) << "no question that only offers to discard";
        EXPECT_EQ(closings, 1);
        ASSERT_TRUE(c.current());
        // The copy has a new id, and the repository holds it with the text typed here.
        EXPECT_NE(c.current()->id(), stored.id());
        const std::optional<Draft> copy = runTask(repository->findById(c.current()->id()));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->body(), QStringLiteral("typed here"));
        clock.advance(1ms); // the next copy gets an id of its own
    }
}

TEST_F(Composer, DiscardingInAConflictLeavesTheOtherDevicesVersion)
{
    ComposerState &c = start();
    const Draft mine = changedElsewhere(c, *repository, clock);
    // The save chosen on close meets the conflict, which asks a second question; choosing discard
    // there stores nothing.
    questions.closeAnswers = {CloseChoice::save};
    questions.conflictAnswers = {CloseChoice::discard};
    runTask(c.close());
    EXPECT_EQ(questions.conflictAsked, 1);
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(runTask(repository->findById(mine.id()))->body(), QStringLiteral("theirs"));
    // Discarding during a conflict writes no state record for the other device's draft.
    EXPECT_FALSE(draftState(mine.id()));
}

TEST_F(Composer, DeleteDraftAsksWithTheTextForWhatWasSaved)
{
    ComposerState &c = start();
    c.setBody(QStringLiteral("x"));
    // Declines the first discard; the question text is the one for a message never saved.
    questions.answers = {false};
    runTask(c.discard());
    EXPECT_EQ(questions.asked.last().content, QStringLiteral("Discard this message without saving it?"));
    EXPECT_EQ(closings, 0);
    advance(3'000ms); // declined: the autosave runs again
    ASSERT_TRUE(c.current());

    // After the autosave the question is about removing a saved draft, with wording that names
    // other devices.
    questions.answers = {true};
    runTask(c.discard());
    EXPECT_EQ(questions.asked.last().content,
              QStringLiteral("Remove this draft from your draft list and other signed-in devices?"));
    EXPECT_EQ(closings, 1);
    // Accepting marks the saved draft deleted in its state record.
    EXPECT_EQ((*draftState(c.current()->id()))["deleted"], true);
}

TEST_F(Composer, ARefusedWriteKeepsTheText)
{
    ComposerState &c = start();
    c.setTo(QStringLiteral("ann@example.org"));
    c.setBody(QStringLiteral("keep me"));
    // Closing the repository makes the save fail as a write error, not as a conflict.
    repository->close();
    EXPECT_FALSE(runTask(c.save()));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("Could not save. Your text is still here; retry before closing."));
    EXPECT_FALSE(c.draftConflict());
    EXPECT_FALSE(c.busy());
    // Sending after a failed save goes nowhere; the text stays in place.
    runTask(c.send());
    EXPECT_TRUE(mail.sent.isEmpty());
    EXPECT_EQ(c.body(), QStringLiteral("keep me"));
    questions.closeAnswers = {CloseChoice::save};
    // Choosing save on close fails again, so the composer stays open.
    runTask(c.close());
    EXPECT_EQ(closings, 0);
    repository.reset();
}

TEST_F(Composer, PausingTheApplicationSavesAtOnce)
{
    ComposerState &c = start();
    c.setSubject(QStringLiteral("Soon"));
    // Pausing saves at once, without waiting for the three-second delay; settle lets the queued
    // save finish.
    c.applicationPaused();
    settle();
    ASSERT_TRUE(c.current());
    EXPECT_EQ(c.current()->subject(), QStringLiteral("Soon"));
}

// ---- sending ----

TEST_F(Composer, RecipientChecksRefuseBeforeAnythingIsSaved)
{
    struct Case {
        QString to;
        const char *status;
    };
    // 101 addresses, one more than the 100 that the status allows.
    QStringList many;
    for (int i = 0; i < 101; ++i)
        many.append(QStringLiteral("p%1@example.org").arg(i));
    // Empty, trailing comma, a display-name form, a control character, and too many recipients;
    // none of them saves or sends.
    const Case cases[] = {
        {"", "Add at least one recipient before sending."},
        {"ann@example.org,", "Enter email addresses separated by commas."},
        {"Ann <ann@example.org>", "Enter email addresses separated by commas."},
        {QStringLiteral("ann\x01@example.org"), "Enter email addresses separated by commas."},
        {many.join(u','), "Enter 1 to 100 recipients and a single-line subject."},
    };
    for (const Case &k : cases) {
        ComposerState &c = start();
        c.setSubject(QStringLiteral("Hi"));
        c.setTo(k.to);
        runTask(c.send());
        EXPECT_EQ(c.statusMessage(), QString::fromUtf8(k.status)) << k.to.left(40).toStdString();
        // The To text is left as typed, no draft is stored, and nothing is marked sent.
        EXPECT_EQ(c.to(), k.to);
        EXPECT_FALSE(c.current());
        EXPECT_FALSE(c.sent());
    }
    EXPECT_TRUE(mail.sent.isEmpty());
}

TEST_F(Composer, BccAloneIsSentAndTheDraftRetired)
{
    // With a web site set, the product line in the HTML part becomes a link to it.
    webSite = QStringLiteral("https://site.example/");
    ComposerState &c = start();
    c.revealCopies();
    // The surrounding spaces are trimmed before sending, as the check on the Bcc below shows.
    c.setBcc(QStringLiteral(" hidden@example.org "));
    c.setSubject(QStringLiteral("Secret"));
    c.setBody(QStringLiteral("<script>alert(1)</script>\n\nGet Veltrano"));
    mail.notice = QStringLiteral("Notice.");
    runTask(c.send());
    ASSERT_EQ(mail.sent.size(), 1);
    const Sent &s = mail.sent[0];
    EXPECT_EQ(s.bcc, QStringLiteral("hidden@example.org"));
    // An empty To is accepted because the Bcc alone gives a recipient.
    EXPECT_EQ(s.to, QString());
    EXPECT_EQ(s.account.name(), QStringLiteral("Me"));
    ASSERT_TRUE(s.html);
    EXPECT_FALSE(s.html->contains(QStringLiteral("<script>")));
    EXPECT_TRUE(s.html->contains(QStringLiteral("&lt;script&gt;")));
    EXPECT_TRUE(s.html->contains(QStringLiteral("<a href=\"https://site.example/\">Get Veltrano</a>")));
    EXPECT_EQ(closings, 1);
    ASSERT_TRUE(result);
    // The close result carries the notice that the mail side returned.
    EXPECT_EQ(result->message, QStringLiteral("Notice."));
    // The send first stored a draft, since current() has an id here, and its state record is then
    // marked sent.
    EXPECT_EQ((*draftState(c.current()->id()))["sent"], true);
}

// Without a product web site (the default build) the default line goes out
// as plain text: no HTML part links anywhere.
TEST_F(Composer, WithoutAWebSiteTheDefaultLineLinksNowhere)
{
    // An empty web site differs from none: with none, the fixture leaves the build's own.
    webSite = QString();
    ComposerState &c = start();
    c.setTo(QStringLiteral("ann@example.org"));
    c.setSubject(QStringLiteral("x"));
    c.setBody(QStringLiteral("Hi\n\nGet Veltrano"));
    runTask(c.send());
    ASSERT_EQ(mail.sent.size(), 1);
    // No HTML part at all, and the plain body goes out unchanged.
    EXPECT_EQ(mail.sent[0].html, std::nullopt);
    EXPECT_EQ(mail.sent[0].body, QStringLiteral("Hi\n\nGet Veltrano"));
}

TEST_F(Composer, TheSenderNameComesFromTheIdentityRecord)
{
    // The identity record for the account overrides the account's name "Me" as the sender name.
    store->save("identity:acct-1", "identity", json::Json{{"name", "Synced Name"}});
    ComposerState &c = start();
    c.setTo(QStringLiteral("ann@example.org"));
    c.setSubject(QStringLiteral("x"));
    runTask(c.send());
    ASSERT_EQ(mail.sent.size(), 1);
    EXPECT_EQ(mail.sent[0].account.name(), QStringLiteral("Synced Name"));
}

TEST_F(Composer, ASubjectOfSpacesAsksAndCancelChangesNothing)
{
    ComposerState &c = start();
    c.setTo(QStringLiteral("ann@example.org"));
    c.setSubject(QStringLiteral("   "));
    // False cancels the first send; true answers the question on the second send.
    questions.answers = {false, true};
    runTask(c.send());
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(questions.asked[0].title, QStringLiteral("Send without a subject?"));
    // U+2068 and U+2069 are the Unicode first-strong-isolate and pop-directional-isolate marks
    // placed around each address.
    EXPECT_EQ(questions.asked[0].content, QStringLiteral("From \u2068me@example.org\u2069\nTo \u2068ann@example.org\u2069\n\n(No subject)"))
        << "outside text in the question is isolated";
    // Cancelling stores no draft and sends nothing.
    EXPECT_FALSE(c.current());
    EXPECT_TRUE(mail.sent.isEmpty());
    runTask(c.send());
    EXPECT_EQ(mail.sent.size(), 1);
}

// A sent draft that is mirrored to the provider is recorded as deleted
// there. When that cannot be recorded yet (an upload of the draft is still
// staged), the message counts as sent all the same, its draft is marked
// sent, and the result says that the saved draft goes later: the draft
// synchronisation retires drafts marked sent.
TEST_F(Composer, ASentMirroredDraftIsDeletedOrSaidToGoLater)
{
    const ProviderDraftTarget drafts(acct.draftMailbox(), QStringLiteral("Drafts"), 1);
    struct Case {
        const char *name;
        bool uploadStaged;
        QString message;
    };
    const Case cases[] = {
        {"deleted with the send", false, QStringLiteral("Notice.")},
        {"an upload still staged", true, QStringLiteral("Notice.\nEmail sent. Its saved draft will be removed automatically.")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared for each case, so one case's result is never checked again in the next.
        result.reset();
        // Set for each send: the fake hands its notice over.
        mail.notice = QStringLiteral("Notice.");
        ComposerState &c = start();
        c.setTo(QStringLiteral("ann@example.org"));
        c.setSubject(QStringLiteral("Plans"));
        c.setBody(QStringLiteral("See you"));
        ASSERT_TRUE(runTask(c.save()));
        const QString id = c.current()->id();
        runTask(repository->enrollProviderDraft(id, c.current()->revision(), drafts));
        if (test.uploadStaged)
            ASSERT_TRUE(runTask(ProviderDraftQueue(*repository).prepareProviderEdit(id, acct)));
        const qsizetype sentBefore = mail.sent.size();

        runTask(c.send());
        EXPECT_EQ(mail.sent.size(), sentBefore + 1);
        EXPECT_TRUE(c.sent());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->message, test.message);
        EXPECT_EQ((*draftState(id))["sent"], true);
        const std::optional<ProviderDraftRoute> route = repository->providerLedger().readRoute(id);
        ASSERT_TRUE(route);
        // The route is marked deleted only when no upload was staged; otherwise the sent mark is
        // left for the draft synchronisation.
        EXPECT_EQ(route->deleted, !test.uploadStaged);
    }
}

TEST_F(Composer, AStoreFailureAfterTheServerAcceptedKeepsTheMessageSent)
{
    ComposerState &c = start();
    c.setTo(QStringLiteral("ann@example.org"));
    c.setSubject(QStringLiteral("x"));
    // The store closes after the mail side has accepted the message, so marking the draft complete
    // fails.
    mail.onSend = [this] { store->close(); };
    runTask(c.send());
    EXPECT_EQ(mail.sent.size(), 1);
    EXPECT_TRUE(c.sent());
    // Send and the fields stay disabled, so the message cannot go out twice; the second send below
    // sends nothing.
    EXPECT_FALSE(c.sendEnabled());
    EXPECT_FALSE(c.fieldsEnabled());
    EXPECT_EQ(c.statusMessage(),
              QStringLiteral("Message sent, but the local draft could not be marked complete. Do not resend."));
    runTask(c.send());
    EXPECT_EQ(mail.sent.size(), 1);
    runTask(c.close());
    ASSERT_TRUE(result);
    // The close result repeats the warning not to resend.
    EXPECT_EQ(result->message, c.statusMessage());
    // Dropping the store here makes the fixture's TearDown skip closing it, since it checks for a
    // store first.
    store.reset();
}

TEST_F(Composer, AStoredFileThatNoLongerMatchesIsFoundBeforeSending)
{
    const DraftAttachment real = runTask(repository->addAttachment(QStringLiteral("a.txt"), QByteArray("hello")));
    // Same id, name and size as the stored file, but a different digest, so the stored bytes no
    // longer match the record.
    const DraftAttachment wrong(real.id(), real.name(), QString(64, u'0'), real.size());
    const Draft stored = runTask(repository->save(
        Draft(QStringLiteral("acct-1--7"), acct.draftMailbox(), 0, clock.now(),
              {.to = QStringLiteral("ann@example.org"), .subject = QStringLiteral("s"), .attachments = {wrong}})));
    ComposerState &c = start(stored);
    runTask(c.send());
    EXPECT_TRUE(mail.sent.isEmpty());
    EXPECT_FALSE(c.sent());
    EXPECT_EQ(c.statusMessage(), QStringLiteral("An attached file could not be read; nothing was sent."));
}

TEST_F(Composer, AttachingTakesExactlyTheRemainingBudget)
{
    // 10,485,760 bytes is 10 MiB; this file leaves exactly 100 bytes of budget, so 101 bytes are
    // refused and 100 are accepted.
    const DraftAttachment big =
        runTask(repository->addAttachment(QStringLiteral("big.bin"), QByteArray(10'485'760 - 100, 'b')));
    const Draft stored = runTask(repository->save(
        Draft(QStringLiteral("acct-1--8"), acct.draftMailbox(), 0, clock.now(), {.attachments = {big}})));
    ComposerState &c = start(stored);
    dialogs.chooseFile(QStringLiteral("over.txt"), QByteArray(101, 'x'));
    runTask(c.attach());
    EXPECT_EQ(c.files().size(), 1);
    EXPECT_EQ(c.statusMessage(), QStringLiteral("Could not attach this file. Use at most 10 files totaling 10 MB; "
                                                "local storage may also be full."));
    dialogs.chooseFile(QStringLiteral("fits.txt"), QByteArray(100, 'x'));
    runTask(c.attach());
    ASSERT_EQ(c.files().size(), 2);
    EXPECT_EQ(c.files()[1].size(), 100);
    EXPECT_FALSE(c.statusMessage());
    EXPECT_TRUE(c.dirty());
}

TEST_F(Composer, AForwardOfElevenFilesOffersToContinueWithout)
{
    MailItem::Fields f;
    f.from = QStringLiteral("Ann");
    f.email = QStringLiteral("ann@example.org");
    f.subject = QStringLiteral("Fw: x");
    f.body = QStringLiteral("text");
    for (int i = 0; i < 11; ++i)
        f.attachments.append(MailAttachment(QStringLiteral("f%1.txt").arg(i), 1, {.bytes = QByteArray("z")}));
    ComposerState &c = start({}, MailItem(f), true);
    // "Fwd: " is added even though the subject already begins with "Fw:".
    EXPECT_EQ(c.subject(), QStringLiteral("Fwd: Fw: x"));
    EXPECT_EQ(c.title(), QStringLiteral("Forward"));
    EXPECT_TRUE(c.forwardPending());
    // Sending stays off while the forward's files are not settled.
    EXPECT_FALSE(c.sendEnabled());
    runTask(c.prepareForwardFiles());
    EXPECT_EQ(c.forwardFilesError(), QStringLiteral("The original files exceed the limit of 10 files totaling 10 MB. "
                                                    "Continue without them and attach the files you want "
                                                    "separately."));
    EXPECT_TRUE(c.files().isEmpty());
    c.continueWithoutOriginalFiles();
    EXPECT_FALSE(c.forwardPending());
    EXPECT_FALSE(c.forwardFilesError());
    EXPECT_TRUE(c.sendEnabled());
    c.setTo(QStringLiteral("bob@example.org"));
    runTask(c.send());
    ASSERT_EQ(mail.sent.size(), 1);
    EXPECT_TRUE(mail.sent[0].attachments.isEmpty());
}

TEST_F(Composer, AFileMissingHereWithoutAConnectionBlocksSendingUntilRemoved)
{
    // Never added through the repository, so its bytes are not present here.
    const DraftAttachment elsewhere(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("far.txt"),
                                    QString(64, u'a'), 5);
    const Draft stored(QStringLiteral("acct-1--9"), acct.draftMailbox(), 1, clock.now(),
                       {.to = QStringLiteral("ann@example.org"), .subject = QStringLiteral("s"),
                        .attachments = {elsewhere}});
    ComposerState &c = start(stored);
    EXPECT_TRUE(c.missingFiles());
    // No connection is reachable in this test, so the download fails.
    runTask(c.downloadFiles());
    EXPECT_EQ(c.statusMessage(),
              QStringLiteral("Could not download attachments. Retry when connected, or remove the unavailable files."));
    EXPECT_FALSE(c.sendEnabled());
    EXPECT_FALSE(c.saveEnabled());
    // Removing the only missing file enables sending again.
    c.removeFile(0);
    EXPECT_TRUE(c.sendEnabled());
}

TEST_F(Composer, AForwardCopiesTheOriginalFiles)
{
    MailItem::Fields f;
    f.subject = QStringLiteral("x");
    f.attachments.append(MailAttachment(QStringLiteral("a.txt"), 3, {.bytes = QByteArray("abc")}));
    ComposerState &c = start({}, MailItem(f), true);
    // The one original file is copied into the composer, which ends the pending state.
    runTask(c.prepareForwardFiles());
    ASSERT_EQ(c.files().size(), 1);
    EXPECT_FALSE(c.forwardPending());
    c.setTo(QStringLiteral("bob@example.org"));
    runTask(c.send());
    ASSERT_EQ(mail.sent.size(), 1);
    ASSERT_EQ(mail.sent[0].attachments.size(), 1);
    EXPECT_EQ(mail.sent[0].attachments[0].bytes(), QByteArray("abc"));
}

} // namespace
} // namespace veltrano::composer::test
