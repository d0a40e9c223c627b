#pragma once
// Where the provider copies of a mirrored draft live: the account's mailbox
// identity, the Drafts folder (its path over IMAP, the drafts folder id over
// Graph) and the folder's generation (UIDVALIDITY over IMAP, always 1 over
// Graph). Two targets are the same destination exactly when their JSON
// texts are equal; there is deliberately no equality operator.
//
// Target JSON, compact, keys in this order:
//   {"v": 1, "mailbox": DraftMailbox JSON text, "folder": text, "uidValidity": integer}

#include "domain/draft_mailbox.h"

#include <QString>

#include <cstdint>

namespace veltrano {

class ProviderDraftTarget {
public:
    static constexpr qsizetype maxFolderLength = 1'024;
    static constexpr std::int64_t maxUidValidity = 4'294'967'295;
    static constexpr qsizetype maxTextLength = 16'384;

    // FormatError "Invalid provider draft destination." for a folder of 0 or
    // more than 1,024 characters or holding U+0000..U+001F or U+007F, or a
    // uidValidity outside 1..2^32-1.
    ProviderDraftTarget(DraftMailbox mailbox, QString folder, std::int64_t uidValidity);

    const DraftMailbox &mailbox() const { return _mailbox; }
    const QString &folder() const { return _folder; }
    std::int64_t uidValidity() const { return _uidValidity; }

    QString encode() const;
    // FormatError "Invalid draft destination." for more than 16,384
    // characters or anything but an object of exactly the four keys with
    // "v" 1 and members of their types; then DraftMailbox's and the
    // constructor's refusals. A text that is not JSON fails with the
    // parser's FormatError.
    static ProviderDraftTarget decode(const QString &text);

private:
    DraftMailbox _mailbox;
    QString _folder;
    std::int64_t _uidValidity;
};

} // namespace veltrano
