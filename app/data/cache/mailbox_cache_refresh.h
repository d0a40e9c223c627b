#pragma once
// A refresh token of the offline mailbox cache. A refresh captures one before
// it asks the server, and passes it to the saves of what it fetched; a save
// fails with MailboxCacheChanged when any other write to the same account
// happened since. A successful save that carries the token moves it to the
// account's new generation, so the next save of the same refresh still
// passes.
//
// Copies share that generation (a handle, not a value): the token a caller
// keeps and the one a save was given move together.

#include <QString>

#include <cstdint>
#include <memory>

namespace veltrano {

class MailboxCacheRefresh {
public:
    // `issuer` identifies the cache that issued the token (no two caches of
    // one process share it); `scope` and `owner` are the account's digests.
    MailboxCacheRefresh(std::uint64_t issuer, QString scope, QString owner, std::int64_t generation)
        : _state(std::make_shared<State>(State{issuer, std::move(scope), std::move(owner), generation}))
    {
    }

    std::uint64_t issuer() const { return _state->issuer; }
    const QString &scope() const { return _state->scope; }
    const QString &owner() const { return _state->owner; }
    // The owner's generation when the token was captured, or after the last
    // successful save that carried it.
    std::int64_t generation() const { return _state->generation; }
    void moveTo(std::int64_t generation) const { _state->generation = generation; }

private:
    struct State {
        std::uint64_t issuer;
        QString scope;
        QString owner;
        std::int64_t generation;
    };
    std::shared_ptr<State> _state;
};

} // namespace veltrano
