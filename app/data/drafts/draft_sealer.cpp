/*
 * Builds the list of every sealed column once, on the first call, and returns that same list
 * afterwards. The add helper pairs each column with the key column passed with it. For example,
 * outbox payload is keyed by change_id and provider_draft_uploads payload by revision, the same
 * keys the drafts code seals and opens those values with.
 */
#include "data/drafts/draft_sealer.h"

namespace veltrano {

const std::vector<SealedColumn> &DraftSealer::sealedColumns()
{
    static const std::vector<SealedColumn> columns = [] {
        std::vector<SealedColumn> list;
        const auto add = [&list](const char *table, const char *key, std::initializer_list<const char *> columns) {
            for (const char *column : columns)
                list.push_back({QString::fromLatin1(table), QString::fromLatin1(key), QString::fromLatin1(column)});
        };
        add("drafts", "id", {"recipient", "subject", "body", "cc", "bcc", "attachments", "reply_context"});
        add("outbox", "change_id", {"payload"});
        add("attachment_blobs", "id", {"data"});
        add("draft_mailboxes", "id", {"binding"});
        add("provider_draft_uploads", "revision", {"payload"});
        add("provider_draft_receipts", "revision", {"payload"});
        add("provider_draft_routes", "id", {"payload"});
        add("provider_draft_edits", "id", {"payload"});
        add("provider_draft_imports", "id", {"payload"});
        return list;
    }();
    return columns;
}

} // namespace veltrano
