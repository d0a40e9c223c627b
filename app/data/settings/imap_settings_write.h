#pragma once
// A journal write of the encrypted mailbox sync, committed by
// ClientStore::saveAll in the same transaction as the record it stands for,
// so that a record owned by a mailbox journal never changes without its
// journal entry.

#include "core/json.h"

#include <QString>

#include <optional>

namespace veltrano {

struct ImapSettingsWrite {
    QString recordId;
    // "identity" or "preference"; "signature" for ImapSignatureWrite.
    QString kind;
    // The sub-key group that owns the journal: 32 lower-case hex digits.
    QString group;
    // The journal state text to store.
    QString nextState;
    // The payload the record is saved with; the batch must hold a record of
    // this id and kind with exactly this payload (member order included).
    json::Json payload = json::Json::object();
    // The journal state that must still be stored; nothing = no state yet.
    std::optional<QString> expectedState;
    // For the record "preferences" only: the account whose mailbox carries
    // appearance sync.
    std::optional<QString> accountId;
    // This write puts the record under the journal for the first time.
    bool enable = false;
};

// A signature's journal write: kind "signature", payload {"text": signature}.
struct ImapSignatureWrite : ImapSettingsWrite {
    ImapSignatureWrite(std::optional<QString> expectedState, QString group, QString recordId, QString nextState,
                       const QString &signatureText, bool enable = false)
        : ImapSettingsWrite{std::move(recordId),
                            QStringLiteral("signature"),
                            std::move(group),
                            std::move(nextState),
                            json::Json::object({{"text", signatureText.toStdString()}}),
                            std::move(expectedState),
                            std::nullopt,
                            enable}
    {
    }
};

} // namespace veltrano
