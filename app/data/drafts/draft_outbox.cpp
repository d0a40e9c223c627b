/*
 * Records a snapshot of each saved draft in the outbox table and reads those snapshots back.
 * append turns the saved draft into a JSON object whose values are all strings, seals it, and
 * inserts it with the draft id and the base revision. collectAttachmentIds opens every row under
 * the same change id it was sealed with and decodes its attachment list. hasPending only checks
 * whether any row names the draft.
 */
#include "data/drafts/draft_outbox.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "core/utc_timestamp.h"
#include "data/drafts/draft_sealer.h"
#include "domain/draft.h"

namespace veltrano {

void DraftOutbox::append(const QString &changeId, const Draft &saved, std::int64_t baseRevision)
{
    json::Json payload = json::Json::object();
    payload["to"] = json::fromQString(saved.to());
    payload["cc"] = json::fromQString(saved.cc());
    payload["bcc"] = json::fromQString(saved.bcc());
    payload["draftFormat"] = "4";
    payload["replyContext"] = json::fromQString(saved.replyContext().encode());
    payload["attachments"] = json::fromQString(DraftAttachment::encode(saved.attachments()));
    payload["subject"] = json::fromQString(saved.subject());
    payload["body"] = json::fromQString(saved.body());
    payload["revision"] = json::fromQString(QString::number(saved.revision()));
    payload["updatedAt"] = json::fromQString(formatUtcTimestamp(saved.updatedAt()));
    // The seal key is changeId, which is the row's unique column and the same key
    // collectAttachmentIds opens with, so a payload copied into another row fails to open. Reusing
    // a change_id makes the insert fail.
    _db.run(QStringLiteral("INSERT INTO outbox (change_id, entity_id, base_revision, payload) VALUES (?1, ?2, ?3, ?4)"),
            changeId, saved.id(), baseRevision,
            _sealer.seal(QStringLiteral("outbox"), changeId, QStringLiteral("payload"), json::dumpText(payload)));
}

bool DraftOutbox::hasPending(const QString &draftId)
{
    return _db.scalar(QStringLiteral("SELECT 1 FROM outbox WHERE entity_id = ?1 LIMIT 1"), draftId).has_value();
}

void DraftOutbox::collectAttachmentIds(QSet<QString> &ids)
{
    auto select = _db.prepare(QStringLiteral("SELECT change_id, payload FROM outbox"));
    while (select.step()) {
        const QString snapshot =
            _sealer.open(QStringLiteral("outbox"), select.text(0), QStringLiteral("payload"), select.text(1));
        const json::Json value = json::parse(snapshot);
        if (!value.is_object())
            throw FormatError(QStringLiteral("Invalid pending draft snapshot."));
        const auto it = value.find("attachments");
        // A missing or null attachments member counts as no attachments rather than an error.
        if (it == value.end() || it->is_null())
            continue;
        if (!it->is_string())
            throw FormatError(QStringLiteral("Invalid pending draft snapshot."));
        for (const DraftAttachment &attachment : DraftAttachment::decode(json::toQString(*it)))
            ids.insert(attachment.id());
    }
}

} // namespace veltrano
