#pragma once
// Every IMAP sign-in of the application passes through one process-wide
// ImapLoginPolicy. Per mailbox identity (one account on one server as one
// user) it
//  - serialises sign-ins across all processes through the identity's
//    operation gate, waiting at most 5 s for another sign-in to finish;
//  - refuses to sign in while the identity is in a login cooldown, so a
//    provider that has started limiting sign-ins is not hammered;
//  - starts, doubles and clears cooldowns as callers report outcomes.
//
// Callers: connect(account, open), and inside `open`, once the server
// accepted the credentials, authenticated(account); after a failed attempt
// defer(account, category) before rethrowing. defer() and authenticated()
// take no gate themselves and are safe outside connect().
//
// Until configureDirectory() names a folder, the shared policy keeps
// everything in this process's memory. Once configured, cooldowns and
// failure counts live in "imap-login-policy.db" in that folder, shared by
// every process, and the gates are lock files beside it:
// "imap-login-<key>.db" (empty) and its "<resolved path>.operation-lock".
// The policy never deletes either kind of file.
//
// Per identity the state is clear (no cooldown, no count), cooling (an end
// in the future: connect() refuses without calling `open`) or lapsed (an
// end in the past, count kept: the next limiting failure continues doubling
// from it). authenticated() returns to clear; defer() with a known category
// moves to cooling. A cooldown never shortens.
//
// Everything runs on the thread of the calling flows; there are no locks
// besides the gates. Times are Unix epoch milliseconds from the Clock.

#include "domain/client_account.h"
#include "domain/mail_failure.h"
#include "platform/clock.h"
#include "data/gate/sync_operation_gate.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace veltrano {

class ImapLoginPolicy : public std::enable_shared_from_this<ImapLoginPolicy> {
public:
    static constexpr std::int64_t kGateWaitMs = 5000;

    // `directory` absent: an in-memory policy. The Clock must outlive it.
    explicit ImapLoginPolicy(std::optional<QString> directory = std::nullopt, Clock &clock = Clock::system());
    ImapLoginPolicy(const ImapLoginPolicy &) = delete;
    ImapLoginPolicy &operator=(const ImapLoginPolicy &) = delete;

    // The current process-wide policy; an in-memory one until a folder is
    // configured.
    static std::shared_ptr<ImapLoginPolicy> shared();
    // Points the shared policy at `folder` (which must exist), resolved
    // through symbolic links. The same resolved folder keeps the current
    // instance; another one replaces it, dropping its in-memory state (a
    // connect() already running on it finishes there). A folder that cannot
    // be resolved throws ArgumentError.
    static void configureDirectory(const QString &folder, Clock &clock = Clock::system());

    const std::optional<QString> &directory() const { return _directory; }

    // SHA-256, as 64 lower-case hex digits, of the compact JSON array
    // [account id, IMAP host trimmed and lower-cased, IMAP port, user name
    // trimmed and lower-cased]. Names, addresses, secrets and SMTP settings
    // stay out, so a token refresh or a new password keeps the identity.
    static QString identityKey(const ClientAccount &account);

    // Runs `open` (an asynchronous function without arguments returning
    // QCoro::Task<T>) under the identity's gate when no cooldown is in force,
    // and returns its result. Refusals are MailSignInUnavailable: a cooldown
    // in force (event "imap_login_deferred"; `open` is not called), the gate
    // held elsewhere for 5 s, or the store or a lock database unusable (any
    // SqliteError, also one from `open`, such as defer()'s). A lock file
    // that cannot be created fails with a StateError; every other failure,
    // including those of `open`, passes through unchanged.
    template <typename Open>
    std::invoke_result_t<Open &> connect(const ClientAccount &account, Open open)
    {
        using Task = std::invoke_result_t<Open &>;
        // A replaced shared policy stays alive while its connect() runs.
        return connectOn<Task>(weak_from_this().lock(), *this, account, std::move(open));
    }

    // Records a limiting failure: "authenticate_limited" (5 min base),
    // "authenticate_unavailable" or "authenticate_provider_error" (1 min
    // base); the cooldown doubles per consecutive failure up to 30 min and
    // never shortens. Any other category does nothing. A store failure is
    // rolled back and thrown; no event is recorded then.
    void defer(const ClientAccount &account, const QString &category);
    // Records a successful sign-in: forgets the count and the cooldown. A
    // store failure is thrown (the in-memory maps are cleared first).
    void authenticated(const ClientAccount &account);

private:
    template <typename Task, typename Open>
    static Task connectOn(std::shared_ptr<ImapLoginPolicy> keepAlive, ImapLoginPolicy &self, ClientAccount account,
                          Open open)
    {
        const QString key = identityKey(account);
        try {
            const SyncOperationGate gate = self.gateFor(key);
            const std::int64_t started = self._clock.monotonicMs();
            Clock &clock = self._clock;
            // The run is made before it is awaited: GCC 12 may destroy
            // lambdas of a co_await operand twice.
            Task run = gate.run(
                FlowContext(),
                [&](FlowContext) -> Task {
                    self.refuseDuringCooldown(key, account);
                    co_return co_await open();
                },
                [&clock, started] { return clock.monotonicMs() - started < kGateWaitMs; });
            co_return co_await std::move(run);
        } catch (const SyncOperationInterrupted &) {
            throw MailSignInUnavailable();
        } catch (const SqliteError &) {
            throw MailSignInUnavailable();
        }
    }

    SyncOperationGate gateFor(const QString &key);
    // Throws MailSignInUnavailable (and records the event) while a cooldown
    // is in force.
    void refuseDuringCooldown(const QString &key, const ClientAccount &account);
    std::int64_t nowMs() const;
    Database openStore() const;

    std::optional<QString> _directory;
    Clock &_clock;
    std::map<QString, std::int64_t> _cooldownUntil; // without a directory only
    std::map<QString, std::int64_t> _failureCounts; // without a directory only
    std::map<QString, SyncOperationGate> _gates;
};

} // namespace veltrano
