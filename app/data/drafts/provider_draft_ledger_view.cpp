/*
 * Answers two questions for local draft storage straight from the ledger tables: whether a draft's
 * route marks it live, deleted or absent, and which attachment ids the pending provider edits
 * still reference. Each sealed payload is opened with its own table, row id and column name. Only
 * the keys those answers need are checked, and any payload that fails a check throws instead of
 * being skipped.
 */
#include "data/drafts/provider_draft_ledger_view.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "data/drafts/draft_sealer.h"
#include "domain/draft_attachment.h"

#include <optional>

namespace veltrano {

ProviderRouteState ProviderDraftLedgerView::routeState(const QString &draftId)
{
    // Scoped so the statement is finished before the payload is opened and parsed.
    std::optional<QString> sealed;
    {
        auto select = _db.prepare(QStringLiteral("SELECT payload FROM provider_draft_routes WHERE id = ?1"));
        select.bindAll(draftId);
        if (select.step())
            sealed = select.text(0);
    }
    if (!sealed)
        return ProviderRouteState::None;
    const json::Json route =
        json::parse(_sealer.open(QStringLiteral("provider_draft_routes"), draftId, QStringLiteral("payload"), *sealed));
    if (!route.is_object())
        throw FormatError(QStringLiteral("Invalid provider route."));
    // The version must be a JSON integer, so "v": 1.0 or "v": "1" falls through to the final
    // throw. Example: nine keys with "v": 2 and "deleted": true give Deleted. Eight keys with "v":
    // 2 and no "deleted" are refused.
    const auto version = route.find("v");
    const bool integerVersion = version != route.end() && version->is_number_integer();
    if (integerVersion && *version == 1 && route.size() == 8 && !route.contains("deleted"))
        return ProviderRouteState::Live;
    if (integerVersion && *version == 2 && route.size() == 9 && route.contains("deleted") &&
        route["deleted"].is_boolean())
        return route["deleted"].get<bool>() ? ProviderRouteState::Deleted : ProviderRouteState::Live;
    throw FormatError(QStringLiteral("Invalid provider draft route."));
}

void ProviderDraftLedgerView::collectEditAttachmentIds(QSet<QString> &ids)
{
    auto select = _db.prepare(QStringLiteral("SELECT id, bytes, payload FROM provider_draft_edits ORDER BY rowid"));
    while (select.step()) {
        const QString text =
            _sealer.open(QStringLiteral("provider_draft_edits"), select.text(0), QStringLiteral("payload"), select.text(2));
        // Compares the UTF-8 byte length with the stored count before parsing; a body of "é" is
        // one UTF-16 unit but must be recorded as 2 bytes.
        if (text.toUtf8().size() != select.integer(1))
            throw FormatError(QStringLiteral("Provider edit size mismatch."));
        const json::Json edit = json::parse(text);
        // Three keys is the older edit without "deleted". Any other count, or a "draft" that is
        // not an object, is refused.
        if (!edit.is_object() || (edit.size() != 3 && edit.size() != 4) || !edit.contains("draft") ||
            !edit["draft"].is_object())
            throw FormatError(QStringLiteral("Invalid provider edit."));
        const json::Json &draft = edit["draft"];
        if (!draft.contains("attachments") || !draft["attachments"].is_string())
            throw FormatError(QStringLiteral("Invalid provider draft snapshot."));
        for (const DraftAttachment &attachment : DraftAttachment::decode(json::toQString(draft["attachments"])))
            ids.insert(attachment.id());
    }
}

} // namespace veltrano
