/*
 * Reads an account's signature record and decides whether to append the default line. The decision
 * uses a sync-meta flag that rememberMailSignatureChoice sets or clears from the text the user
 * saved.
 */
#include "data/settings/mail_signature_store.h"

#include "core/json.h"

namespace veltrano {

QString readMailSignature(ClientStore &store, const QString &accountId)
{
    const std::optional<json::Json> record = store.read(QStringLiteral("signature:") + accountId);
    if (!record)
        return QString::fromUtf16(kDefaultSignatureLine);
    const QString text = json::optionalString(*record, "text").value_or(QString());
    // Only the exact value "1" counts as opted out; any other meta value falls through to adding
    // the line.
    if (store.syncMeta(mailSignatureOptOutKey(accountId)) == QStringLiteral("1"))
        return text;
    return mailSignatureWithDefaultLine(text);
}

void rememberMailSignatureChoice(ClientStore &store, const QString &accountId, const QString &signature)
{
    if (containsDefaultSignatureLine(signature))
        store.removeSyncMeta(mailSignatureOptOutKey(accountId));
    else
        store.setSyncMeta(mailSignatureOptOutKey(accountId), QStringLiteral("1"));
}

} // namespace veltrano
