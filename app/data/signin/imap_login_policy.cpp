/*
 * Tracks sign-in failures per hashed mailbox identity and turns them into doubling cooldowns. They
 * are kept in per-instance maps, or, when a directory is set, in a SQLite store reopened on every
 * call. defer() raises a failure count capped at six and extends the cooldown end,
 * refuseDuringCooldown() compares that end with the Clock, and authenticated() deletes both.
 * current() holds the one shared instance, which shared() creates lazily and configureDirectory()
 * replaces. gateFor() caches one operation gate per identity key, backed by a lock file when a
 * directory is set.
 */
#include "data/signin/imap_login_policy.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "core/white_space.h"
#include "diagnostics/diagnostic_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace veltrano {

namespace {

const QString kStoreName = QStringLiteral("imap-login-policy.db");
// Six failures already reach the largest exponent, 5, in cooldownMinutes, so a higher count could
// not lengthen any cooldown.
constexpr int kMaxFailures = 6;
constexpr std::int64_t kMaxCooldownMinutes = 30;

// The base cooldown of each failure category defer() understands.
std::optional<std::int64_t> baseMinutes(const QString &category)
{
    if (category == QLatin1String("authenticate_limited"))
        return 5;
    if (category == QLatin1String("authenticate_unavailable")
        || category == QLatin1String("authenticate_provider_error"))
        return 1;
    return std::nullopt;
}

std::int64_t nextFailureCount(std::int64_t previous)
{
    // A stored maximum would overflow previous + 1, so it restarts at 1. Otherwise 0 (no row)
    // gives 1, 6 stays 6, and a negative stored value is lifted to 1.
    if (previous == std::numeric_limits<std::int64_t>::max())
        return 1;
    return std::clamp<std::int64_t>(previous + 1, 1, kMaxFailures);
}

// Base × 2^(count − 1), the exponent limited to 0..5, the result to 1..30.
std::int64_t cooldownMinutes(std::int64_t base, std::int64_t count)
{
    const std::int64_t exponent = std::clamp<std::int64_t>(count - 1, 0, 5);
    // For base 5, counts 1, 2 and 3 give 5, 10 and 20 minutes, and count 4 gives 40, clamped to
    // 30. For base 1, count 6 gives 32, also clamped to 30.
    return std::clamp<std::int64_t>(base << exponent, 1, kMaxCooldownMinutes);
}

QString normalised(const QString &text) { return trimWhiteSpace(text).toString().toLower(); }

// One slot for the whole process: shared() fills it lazily and configureDirectory() swaps it,
// while a running connect() keeps an old instance alive through its own shared_ptr.
std::shared_ptr<ImapLoginPolicy> &current()
{
    static std::shared_ptr<ImapLoginPolicy> policy;
    return policy;
}

// A stored integer, or 0 for no row (or a value of another type, which only
// a foreign writer could leave).
std::int64_t storedInteger(const std::optional<SqlValue> &value)
{
    if (!value)
        return 0;
    const auto *integer = std::get_if<std::int64_t>(&*value);
    return integer ? *integer : 0;
}

} // namespace

ImapLoginPolicy::ImapLoginPolicy(std::optional<QString> directory, Clock &clock)
    : _directory(std::move(directory)), _clock(clock)
{
}

std::shared_ptr<ImapLoginPolicy> ImapLoginPolicy::shared()
{
    auto &policy = current();
    if (!policy)
        policy = std::make_shared<ImapLoginPolicy>();
    return policy;
}

void ImapLoginPolicy::configureDirectory(const QString &folder, Clock &clock)
{
    const QFileInfo info(folder);
    // canonicalFilePath() resolves symbolic links and returns an empty string for a missing path,
    // so both a missing folder and a non-directory reach the throw.
    const QString resolved = info.isDir() ? info.canonicalFilePath() : QString();
    if (resolved.isEmpty())
        throw ArgumentError(QStringLiteral("The folder for sign-in records does not exist."));
    auto &policy = current();
    // Both sides are resolved paths, so two spellings of one folder keep the same instance and its
    // cached gates.
    if (policy && policy->_directory == resolved)
        return;
    policy = std::make_shared<ImapLoginPolicy>(resolved, clock);
}

QString ImapLoginPolicy::identityKey(const ClientAccount &account)
{
    // The element order and types are part of the key. Changing them gives every identity a new
    // hash, leaving existing cooldown rows and lock files unmatched.
    json::Json identity = json::Json::array();
    identity.push_back(json::fromQString(account.id()));
    identity.push_back(json::fromQString(normalised(account.imapHost())));
    identity.push_back(account.imapPort());
    identity.push_back(json::fromQString(normalised(account.username())));
    return encoding::hexEncode(crypto::sha256(json::dump(identity)));
}

std::int64_t ImapLoginPolicy::nowMs() const { return _clock.now().toMSecsSinceEpoch(); }

Database ImapLoginPolicy::openStore() const
{
    // The store is opened for each call rather than held, and the tables are created if absent
    // every time.
    Database store(QDir(*_directory).filePath(kStoreName));
    // A store locked by another process fails at once instead of waiting.
    store.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    store.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS cooldown (identity TEXT PRIMARY KEY, until_ms INTEGER NOT NULL)"));
    store.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS login_failures (identity TEXT PRIMARY KEY, failures INTEGER NOT NULL)"));
    return store;
}

SyncOperationGate ImapLoginPolicy::gateFor(const QString &key)
{
    // Gates are cached for the instance's lifetime, so each identity touches its lock file at most
    // once per instance.
    if (const auto found = _gates.find(key); found != _gates.end())
        return found->second;
    if (!_directory) {
        // Without a directory the gate only excludes other flows of this process.
        const SyncOperationGate gate = SyncOperationGate::inProcess(_clock);
        _gates.emplace(key, gate);
        return gate;
    }
    // The gate resolves the file's path, so the (empty) file must exist.
    const QString path = QDir(*_directory).filePath(QStringLiteral("imap-login-%1.db").arg(key));
    QFile file(path);
    // Append mode creates the file empty without truncating one another process created in the
    // meantime, and mkpath recreates the folder if it has gone.
    if (!file.exists() && !(QDir().mkpath(*_directory) && file.open(QIODevice::WriteOnly | QIODevice::Append)))
        throw StateError(QStringLiteral("The sign-in lock file could not be created."));
    file.close();
    const SyncOperationGate gate = SyncOperationGate::forDatabase(path, _clock);
    _gates.emplace(key, gate);
    return gate;
}

void ImapLoginPolicy::refuseDuringCooldown(const QString &key, const ClientAccount &account)
{
    std::int64_t until = 0;
    if (!_directory) {
        const auto found = _cooldownUntil.find(key);
        until = found == _cooldownUntil.end() ? 0 : found->second;
    } else {
        Database store = openStore();
        until = storedInteger(store.scalar(QStringLiteral("SELECT until_ms FROM cooldown WHERE identity=?"), key));
    }
    // The comparison is strict: an end equal to now already counts as lapsed.
    if (until > nowMs()) {
        DiagnosticLog::record(QStringLiteral("imap_login_deferred"),
                              {.providerHost = account.imapHost(), .failureType = QStringLiteral("provider_cooldown")});
        throw MailSignInUnavailable();
    }
}

void ImapLoginPolicy::defer(const ClientAccount &account, const QString &category)
{
    const std::optional<std::int64_t> base = baseMinutes(category);
    // Unknown categories return before the identity is hashed, so they neither count nor touch a
    // running cooldown.
    if (!base)
        return;
    const QString key = identityKey(account);
    const std::int64_t now = nowMs();
    // Converts minutes to milliseconds: a second limited failure ends at now + 10 × 60 000 ms.
    const auto endFor = [&](std::int64_t count) { return now + cooldownMinutes(*base, count) * 60'000; };

    if (!_directory) {
        const auto found = _failureCounts.find(key);
        const std::int64_t count = nextFailureCount(found == _failureCounts.end() ? 0 : found->second);
        _failureCounts[key] = count;
        // operator[] inserts 0 for a new identity, so max then picks the new end.
        std::int64_t &until = _cooldownUntil[key];
        until = std::max(until, endFor(count));
    } else {
        Database store = openStore();
        // An immediate transaction takes the write lock before the count is read, so two processes
        // cannot both read the same count and store the same increment.
        Transaction transaction(store, Transaction::Kind::Immediate);
        const std::int64_t count = nextFailureCount(
            storedInteger(store.scalar(QStringLiteral("SELECT failures FROM login_failures WHERE identity=?"), key)));
        store.run(QStringLiteral("INSERT INTO login_failures (identity, failures) VALUES (?, ?) "
                                 "ON CONFLICT(identity) DO UPDATE SET failures=excluded.failures"),
                  key, count);
        // A cooldown never shortens: keep the later of the two ends.
        store.run(QStringLiteral("INSERT INTO cooldown (identity, until_ms) VALUES (?, ?) "
                                 "ON CONFLICT(identity) DO UPDATE SET until_ms=max(until_ms, excluded.until_ms)"),
                  key, endFor(count));
        transaction.commit();
    }
    // The event is recorded only after the new count and end have been stored.
    DiagnosticLog::record(QStringLiteral("imap_login_cooldown"),
                          {.providerHost = account.imapHost(), .failureType = category});
}

void ImapLoginPolicy::authenticated(const ClientAccount &account)
{
    const QString key = identityKey(account);
    // A directory-backed policy never fills these maps, so erasing them changes nothing there.
    _failureCounts.erase(key);
    _cooldownUntil.erase(key);
    if (_directory) {
        Database store = openStore();
        store.run(QStringLiteral("DELETE FROM login_failures WHERE identity=?"), key);
        store.run(QStringLiteral("DELETE FROM cooldown WHERE identity=?"), key);
    }
}

} // namespace veltrano
