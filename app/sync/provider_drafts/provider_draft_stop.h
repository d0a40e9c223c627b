#pragma once
// What a provider-draft pass could not do for one draft until the user acts,
// for the workspace's sync status: the cause and the way out, both in the
// user's words.

#include <QString>

namespace veltrano {

// A draft the pass had to leave as it is until the user acts: its cause in
// the user's words and what the user can do about it. The other drafts of
// the account go on syncing.
struct ProviderDraftStop {
    enum class Kind {
        // A copy in the Drafts folder that cannot be proven or adopted
        // (another program changed it, or it cannot be read).
        setAside,
        // Larger than the provider takes; it stays on this device.
        tooLarge,
        // A new draft over the limit of live drafts in sync.
        limitReached,
    };
    Kind kind = Kind::setAside;
    // The provider draft id, or the local id of a draft not yet mirrored.
    QString draftId;
    QString sentence;
    QString wayOut;

    bool operator==(const ProviderDraftStop &) const = default;
};

} // namespace veltrano
