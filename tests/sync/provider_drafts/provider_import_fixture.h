/*
 * Sets up two drafts databases, A from the base fixture and B in its own temporary folder, that
 * share one in-memory provider history. saveOnA and stage push an edit through ProviderDraftQueue
 * with an uploader that always succeeds, then append the upload to `uploads` and advance
 * `nextUid`. index() rebuilds a ProviderDraftIndex from `uploads` each time it is called. adoptOn
 * and adoptDeletionOnB restore an upload from its MIME form and hand it to ProviderDraftImport
 * against that index. The counting helpers query either database file, and deliveredB reports how
 * many change signals B has emitted.
 */
#pragma once
// Two devices on real drafts databases that share a provider history kept
// in memory: device A saves and stages provider uploads, and every staged
// upload joins the history the index is built from, as the sync pass sees
// the Drafts folder after reading it.

#include "../../data/drafts/drafts_fixture.h"
#include "domain/draft_changed.h"
#include "mail/drafts/provider_draft_mime.h"
#include "sync/provider_drafts/provider_draft_import.h"
#include "sync/provider_drafts/provider_draft_queue.h"

namespace veltrano::test {

// Fixed account; `mailbox` and `target` below are derived from it, so every draft and route in the
// fixture belongs to this account.
inline ClientAccount account()
{
    ClientAccount::Fields fields;
    fields.id = "acct-1";
    fields.email = "ann@example.com";
    fields.username = "ann";
    fields.password = "secret";
    fields.imapHost = "imap.example.com";
    fields.imapPort = 993;
    fields.smtpHost = "smtp.example.com";
    fields.smtpPort = 465;
    return ClientAccount(fields);
}

// True only when `f` throws DraftChanged with exactly `message`; a normal return, another message
// or any other exception all give false, and the exception is swallowed.
template <typename F> inline bool refusedAsChanged(F &&f, const QString &message)
{
    try {
        f();
    } catch (const DraftChanged &e) {
        return e.message() == message;
    } catch (...) {
    }
    return false;
}

class ProviderImport : public test::DraftsFixture {
protected:
    void SetUp() override
    {
        open();
        // B uses the same cipher and clock as A, but its database file is separate, so the two
        // devices share nothing except `uploads`.
        deviceB = std::make_unique<SqliteDraftRepository>(_dirB.filePath(QStringLiteral("veltrano.db")), cipher, clock);
        QObject::connect(&deviceB->localChanges(), &LocalChangeEvents::changed, &deviceB->localChanges(),
                         [this] { ++changesB; });
    }
    SqliteDraftRepository &a() { return *repository; }
    SqliteDraftRepository &b() { return *deviceB; }

    // Device A saves `body` and stages the upload it gives; every staged
    // upload joins the provider history `uploads`.
    ProviderDraftUpload saveOnA(const QString &id, const QString &body, QList<DraftAttachment> files = {})
    {
        const std::optional<Draft> stored = runTask(a().findById(id));
        // A new draft saves at revision 0; an existing one passes its stored revision so the save
        // builds on it.
        const std::int64_t revision = stored ? stored->revision() : 0;
        runTask(a().save(Draft(id, mailbox, revision, QDateTime(), {.to = "bob@example.org", .body = body,
                                                                    .attachments = files})));
        // Enrollment runs once per draft; later saves reuse the existing route and only stage.
        if (!a().hasProviderRoute(id))
            runTask(a().enrollProviderDraft(id, 1, target));
        return stage(id);
    }
    ProviderDraftUpload stage(const QString &id) { return stage(a(), id); }
    // Stages the draft's pending edit on either device.
    ProviderDraftUpload stage(SqliteDraftRepository &device, const QString &id)
    {
        ProviderDraftQueue queue(device);
        // Dereferences the optional, so the draft must have a pending edit to prepare.
        const ProviderDraftUpload upload = *runTask(queue.prepareProviderEdit(id, imap));
        runTask(queue.runProviderUpload(upload.revision(), imap,
                                        [this](ClientAccount, ProviderDraftTarget to,
                                               ProviderDraftUpload) -> QCoro::Task<ProviderDraftReceipt> {
                                            // Stands for the provider accepting the upload: the
                                            // receipt places it at `nextUid` in the target it was
                                            // given.
                                            co_return ProviderDraftReceipt{to, {nextUid}};
                                        }));
        // The upload joins the history and the UID advances only after runProviderUpload returns,
        // so a throwing upload leaves both untouched.
        uploads.append(upload);
        ++nextUid;
        return upload;
    }
    ProviderDraftIndex index(const std::optional<ProviderDraftTarget> &at = std::nullopt) const
    {
        QList<ProviderDraftRevision> revisions;
        std::int64_t uid = 0;
        // UIDs are numbered 1, 2, … in staging order, so they match what `nextUid` handed out; the
        // third staged upload gets UID 3.
        for (const ProviderDraftUpload &upload : uploads)
            revisions.append(ProviderDraftRevision(++uid, upload.draftId(), upload.revision(), upload.parents(),
                                                   upload.clock(), upload.isDeleted()));
        return ProviderDraftIndex(at.value_or(target), revisions);
    }
    // The restored heads of the draft in the order of the index's heads, as
    // the conflict review loads them.
    QList<ProviderDraftContents> versionsOf(const ProviderDraftIndex &at, const QString &draftId) const
    {
        QList<ProviderDraftContents> out;
        // Dereferences headsOf, so `draftId` must be in the index. Each head is matched to an
        // upload by its revision marker, which keeps the output in head order.
        for (const ProviderDraftRevision &head : *at.headsOf(draftId)) {
            for (const ProviderDraftUpload &upload : uploads) {
                if (upload.revision() == head.revision())
                    out.append(ProviderDraftMime::restore(upload));
            }
        }
        return out;
    }
    Draft adoptOnB(const ProviderDraftUpload &upload) { return adoptOn(b(), upload); }
    Draft adoptOn(SqliteDraftRepository &device, const ProviderDraftUpload &upload)
    {
        // The index is rebuilt at call time, so adoption sees every upload staged so far,
        // including ones staged after `upload`.
        return runTask(ProviderDraftImport(device).adoptProviderDraft(index(), ProviderDraftMime::restore(upload)));
    }
    bool adoptDeletionOnB(const ProviderDraftUpload &upload)
    {
        return runTask(ProviderDraftImport(b()).adoptProviderDeletion(index(), ProviderDraftMime::restore(upload)));
    }
    // The same markers as `upload` around another message.
    ProviderDraftUpload sameMarkersOtherBody(const ProviderDraftUpload &upload)
    {
        const Draft draft("x", mailbox, 1, clock.now(), {.to = "bob@example.org", .body = "tampered"});
        // Only the body differs from `upload`: the clock (which must be set), draft id, parents
        // and revision marker are all taken from it.
        return ProviderDraftMime::prepare(draft, imap, {}, *upload.clock(), upload.draftId(), upload.parents(),
                                          upload.revision());
    }
    std::int64_t count(const QString &sql)
    {
        Database db = inspect();
        // Assumes the query yields a 64-bit integer; std::get throws on any other type.
        return std::get<std::int64_t>(*db.scalar(sql));
    }
    std::int64_t countB(const QString &sql)
    {
        // Opens B's database file directly, the same path SetUp gave B's repository.
        Database db(_dirB.filePath(QStringLiteral("veltrano.db")));
        return std::get<std::int64_t>(*db.scalar(sql));
    }
    int deliveredB()
    {
        // Flushes posted events first so that signals already emitted are counted before the value
        // is read.
        QCoreApplication::sendPostedEvents();
        return changesB;
    }

    const ClientAccount imap = account();
    const DraftMailbox mailbox = imap.draftMailbox();
    // Every enrollment and the default index use this folder and target.
    const ProviderDraftTarget target{mailbox, QStringLiteral("Drafts"), 7};
    QTemporaryDir _dirB;
    std::unique_ptr<SqliteDraftRepository> deviceB;
    QList<ProviderDraftUpload> uploads;
    std::int64_t nextUid = 1;
    int changesB = 0;
};

} // namespace veltrano::test
