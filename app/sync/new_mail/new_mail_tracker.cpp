/*
 * Decides which listed messages of one account folder count as new mail and posts alerts for them.
 * Accounts of the Graph provider keep a set of seen message ids in sync meta, newest first; all
 * other accounts keep an IMAP watermark of validity, highest uid and generation. observe picks the
 * path. The IMAP path first claims the watermark by compare-and-set, retrying on conflict, and
 * only then alerts, re-checking before each alert that the claim still stands. A caller may pass a
 * snapshot taken by capture plus canPublish and canClaim callbacks; a stale snapshot or a false
 * answer ends the work with StaleNewMailSnapshot, and outcomes reach onAlertOutcome and the
 * "notificationStatus" meta value.
 */
#include "sync/new_mail/new_mail_tracker.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/utc_timestamp.h"
#include "data/settings/sync_meta_conflict.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"

#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace veltrano {

namespace {

// Only accounts whose oauthProvider equals this text take the Graph path; every other account,
// OAuth or not, is tracked by IMAP watermark.
const QString graphProvider = QStringLiteral("microsoft_graph");
const QString blockedStatus =
    QStringLiteral("This device is blocking Veltrano alerts. Allow notifications in system settings.");
const QString failedStatus = QStringLiteral("A mail alert could not be shown. Mail checks will continue.");
// Cap on the stored Graph seen set; since the list is newest first, truncation drops the oldest
// ids.
constexpr int maxSeenIds = 200;
// Compare-and-set tries in claimImap; the conflict of the last try propagates to the caller.
constexpr int maxClaimAttempts = 3;
// A foregroundSeenAt stamp within this many seconds of now, on either side, counts as foreground.
constexpr qint64 foregroundWindowSeconds = 120;

bool isGraph(const ClientAccount &account) { return account.oauthProvider() == graphProvider; }

// No canPublish callback means publishing is always allowed; a callback answering false throws, so
// the awaiting caller stops at that point.
QCoro::Task<void> checkPublishable(const NewMailObservation &options)
{
    if (!options.canPublish)
        co_return;
    auto asked = options.canPublish();
    if (!co_await std::move(asked))
        throw StaleNewMailSnapshot();
}

void report(const NewMailObservation &options, const QString &outcome)
{
    if (options.onAlertOutcome)
        options.onAlertOutcome(outcome);
}

// A stored value as JSON; none when absent or not JSON at all.
std::optional<json::Json> readStored(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    try {
        return json::parse(*text);
    } catch (const Failure &) {
        return std::nullopt;
    }
}

// A stored IMAP watermark. A missing "validity" or "generation" reads as 0;
// a value without an integer "uid" is treated as no watermark, so a damaged
// value restarts the mailbox instead of stopping every check for good.
struct Watermark {
    std::int64_t validity = 0;
    std::int64_t uid = 0;
    std::int64_t generation = 0;

    // Example: {"uid":42} reads as validity 0, uid 42, generation 0, while
    // {"validity":7,"uid":"42"} reads as none. An unsigned value above INT64_MAX counts as not an
    // integer, so it falls back like a missing member.
    static std::optional<Watermark> read(const std::optional<QString> &text)
    {
        const std::optional<json::Json> value = readStored(text);
        if (!value || !value->is_object())
            return std::nullopt;
        const auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
            const json::Json &member = json::memberOrNull(*value, key);
            if (!member.is_number_integer() || (member.is_number_unsigned() && member.get<std::uint64_t>() > INT64_MAX))
                return std::nullopt;
            return member.get<std::int64_t>();
        };
        Watermark mark;
        mark.validity = integer("validity").value_or(0);
        const std::optional<std::int64_t> uid = integer("uid");
        if (!uid)
            return std::nullopt;
        mark.uid = *uid;
        mark.generation = integer("generation").value_or(0);
        return mark;
    }

    // claimImap compares this text with the stored text to tell whether a claim changes anything,
    // so all three members are always written.
    QString text() const
    {
        json::Json value = json::Json::object();
        value["validity"] = validity;
        value["uid"] = uid;
        value["generation"] = generation;
        return json::dumpText(value);
    }
};

// The stored Graph seen set, newest first; entries that are not strings
// are skipped. A value that is no array reads as none.
std::optional<QStringList> readSeenIds(const std::optional<QString> &text)
{
    const std::optional<json::Json> value = readStored(text);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList ids;
    for (const json::Json &entry : *value)
        if (entry.is_string())
            ids << json::toQString(entry);
    return ids;
}

// A blank sender name falls back to the message's email address.
QString senderText(const MailItem &message)
{
    const QString from = message.from().trimmed();
    return from.isEmpty() ? message.email().trimmed() : from;
}

} // namespace

// Result of a winning IMAP claim: the slot key, the validity and generation it wrote, and the
// unread messages above the uid the claim started from.
struct NewMailTracker::ImapClaim {
    QString key;
    std::int64_t validity = 0;
    std::int64_t generation = 0;
    QList<MailItem> newMessages;
};

NewMailTracker::NewMailTracker(ClientStore &store, MailNotifications &notifications, Clock &clock)
    : _store(&store), _notifications(&notifications), _clock(&clock)
{
}

// Slot key is the prefix, ':' and base64url of SHA-256 over a JSON array of the identity. The host
// is lower-cased so case alone gives no second slot; Graph identities carry no host or user name,
// and the two prefixes keep both kinds apart.
QString NewMailTracker::mailboxKey(const ClientAccount &account, const QString &folder)
{
    json::Json identity = json::Json::array();
    QString prefix;
    if (isGraph(account)) {
        prefix = QStringLiteral("graph-mail-alert-seen");
        identity.push_back(json::fromQString(account.id()));
        identity.push_back(json::fromQString(graphProvider));
        identity.push_back(json::fromQString(folder));
    } else {
        prefix = QStringLiteral("mail-alert-watermark");
        identity.push_back(json::fromQString(account.id()));
        identity.push_back(json::fromQString(account.imapHost().toLower()));
        identity.push_back(json::fromQString(account.username()));
        identity.push_back(json::fromQString(folder));
    }
    return prefix + u':' + encoding::base64UrlEncode(crypto::sha256(json::dump(identity)));
}

// Records the slot's current value so a later observe with this snapshot can tell whether another
// writer changed it meanwhile.
NewMailSnapshot NewMailTracker::capture(const ClientAccount &account, const QString &folder)
{
    const QString key = mailboxKey(account, folder);
    return NewMailSnapshot{key, _store->syncMeta(key)};
}

QCoro::Task<bool> NewMailTracker::observe(ClientAccount account, QString folder, QList<MailItem> messages,
                                          NewMailObservation options)
{
    if (isGraph(account)) {
        auto graph = observeGraph(std::move(account), std::move(folder), std::move(messages), std::move(options));
        co_return co_await std::move(graph);
    }
    auto imap = observeImap(std::move(account), std::move(folder), std::move(messages), std::move(options));
    co_return co_await std::move(imap);
}

// Only the exact text "true" switches alerts on; absent or any other value is off.
bool NewMailTracker::alertsSwitchedOn() { return _store->syncMeta(QStringLiteral("mailNotifications")) == u"true"; }

// Tries the UTC timestamp parser first and Qt's ISO format with milliseconds second; absent or
// unparseable stamps mean background. The absolute difference lets a stamp slightly ahead of the
// clock count as well.
bool NewMailTracker::inForeground()
{
    const std::optional<QString> seen = _store->syncMeta(QStringLiteral("foregroundSeenAt"));
    if (!seen)
        return false;
    QDateTime at;
    try {
        at = parseUtcTimestamp(*seen);
    } catch (const Failure &) {
        at = QDateTime::fromString(*seen, Qt::ISODateWithMs);
    }
    if (!at.isValid())
        return false;
    return std::llabs(at.secsTo(_clock->now())) < foregroundWindowSeconds;
}

QCoro::Task<bool> NewMailTracker::observeGraph(ClientAccount account, QString folder, QList<MailItem> messages,
                                               NewMailObservation options)
{
    // One message of another folder or without a non-empty Graph id rejects the whole listing
    // before anything is stored.
    for (const MailItem &message : messages)
        if (message.folder() != folder || !message.graphId() || message.graphId()->isEmpty())
            throw FormatError(QStringLiteral("Inconsistent Microsoft mail snapshot."));
    const QString key = mailboxKey(account, folder);
    // On the Graph path a snapshot is checked only for its key; its value is never compared.
    if (options.snapshot && options.snapshot->key != key)
        throw ArgumentError(QStringLiteral("Notification snapshot belongs to another mailbox."));

    co_await checkPublishable(options);
    const std::optional<QString> storedText = _store->syncMeta(key);
    const std::optional<QStringList> stored = readSeenIds(storedText);

    // Listed ids come first in listing order, then stored ids not listed, duplicates dropped.
    // Example: listed [c, b] and stored [b, a] give [c, b, a].
    QStringList next;
    QSet<QString> present;
    for (const MailItem &message : messages)
        if (!present.contains(*message.graphId())) {
            present.insert(*message.graphId());
            next << *message.graphId();
        }
    for (const QString &id : stored.value_or(QStringList()))
        if (!present.contains(id)) {
            present.insert(id);
            next << id;
        }
    if (next.size() > maxSeenIds)
        next.resize(maxSeenIds);
    json::Json nextValue = json::Json::array();
    for (const QString &id : next)
        nextValue.push_back(json::fromQString(id));
    const QString nextText = json::dumpText(nextValue);

    co_await checkPublishable(options);
    if (options.canClaim && !options.canClaim())
        throw StaleNewMailSnapshot();
    // Written only on change, as a compare-and-set against the text read above; unlike claimImap
    // there is no retry loop here.
    if (nextText != storedText)
        _store->compareAndSetSyncMeta(key, storedText, nextText);

    // With no stored set nothing is fresh: the first listing only seeds the set, so an existing
    // mailbox does not alert for all of its contents. Read messages never count.
    QList<MailItem> fresh;
    if (stored) {
        const QSet<QString> seen(stored->begin(), stored->end());
        for (const MailItem &message : messages)
            if (!message.read() && !seen.contains(*message.graphId()))
                fresh << message;
    }
    if (fresh.isEmpty())
        co_return false;

    // Exactly one outcome is reported; once fresh mail is found the result is true whatever the
    // alert outcome.
    const bool foreground = inForeground();
    if (options.alert && (!foreground || options.alertWhenForeground) && alertsSwitchedOn()) {
        auto posted = postAlerts(account, fresh, options, nullptr);
        report(options, co_await std::move(posted));
    } else if (!options.alert) {
        report(options, new_mail_outcome::disabledByCaller);
    } else if (foreground && !options.alertWhenForeground) {
        report(options, new_mail_outcome::suppressedWhileVisible);
    } else {
        report(options, new_mail_outcome::notificationsOff);
    }
    co_return true;
}

QCoro::Task<bool> NewMailTracker::observeImap(ClientAccount account, QString folder, QList<MailItem> messages,
                                              NewMailObservation options)
{
    // No claim means the watermark text would not change, so nothing is new. Unlike the Graph
    // path, no outcome is reported when the caller disabled alerts.
    auto claiming = claimImap(account, folder, messages, options);
    const std::optional<ImapClaim> claim = co_await std::move(claiming);
    if (!claim)
        co_return false;
    const bool found = !claim->newMessages.isEmpty();
    if (!found || !options.alert)
        co_return found;
    if (inForeground() && !options.alertWhenForeground) {
        report(options, new_mail_outcome::suppressedWhileVisible);
    } else if (!alertsSwitchedOn()) {
        report(options, new_mail_outcome::notificationsOff);
    } else {
        auto posted = postAlerts(account, claim->newMessages, options, &*claim);
        report(options, co_await std::move(posted));
    }
    co_return true;
}

QCoro::Task<std::optional<NewMailTracker::ImapClaim>>
NewMailTracker::claimImap(const ClientAccount &account, const QString &folder, const QList<MailItem> &messages,
                          const NewMailObservation &options)
{
    const QString key = mailboxKey(account, folder);
    if (options.snapshot && options.snapshot->key != key)
        throw ArgumentError(QStringLiteral("Notification snapshot belongs to another mailbox."));
    const bool ownSnapshot = !options.snapshot;
    // With a caller snapshot, changes since capture are detected; without one, the slot is read
    // now, so only changes during this call are.
    const NewMailSnapshot snapshot = ownSnapshot ? NewMailSnapshot{key, _store->syncMeta(key)} : *options.snapshot;

    // Every message must be in the folder with a positive uid and share one positive validity.
    for (const MailItem &message : messages)
        if (message.folder() != folder || message.uid() <= 0 || message.validity() <= 0 ||
            message.validity() != messages.front().validity())
            throw FormatError(QStringLiteral("Inconsistent mailbox notification snapshot."));
    // An empty listing has no validity; the stored one is kept further down.
    const std::optional<std::int64_t> listedValidity =
        messages.isEmpty() ? std::nullopt : std::optional<std::int64_t>(messages.front().validity());
    const std::optional<Watermark> captured = Watermark::read(snapshot.value);

    for (int attempt = 1;; ++attempt) {
        co_await checkPublishable(options);
        const std::optional<QString> storedText = _store->syncMeta(key);
        const std::optional<Watermark> stored = Watermark::read(storedText);
        const std::int64_t curV = stored ? stored->validity : 0;
        const std::int64_t curG = stored ? stored->generation : 0;

        // The slot changed since the snapshot. It counts as superseded when the generation
        // differs, a captured non-zero validity differs from the current one, or nothing was
        // captured and the current validity differs from the listing's. Example: captured
        // {validity 5, generation 0}, current {6, 1}: stale. An own snapshot whose listing matches
        // the current validity proceeds.
        if (storedText != snapshot.value) {
            const std::int64_t capV = captured ? captured->validity : 0;
            const std::int64_t capG = captured ? captured->generation : 0;
            const bool superseded = capG != curG || (capV != 0 && capV != curV) ||
                                    (capV == 0 && curV != 0 && listedValidity != curV);
            if (superseded && !(ownSnapshot && listedValidity == curV))
                throw StaleNewMailSnapshot();
        }

        // Example: stored {5, uid 40} and a listing of validity 5 with uids 41 and 42 write {5,
        // 42, same generation} and claim unread 41 and 42. A listing of validity 6 starts at uid
        // 0, bumps the generation and claims nothing, only seeding. Stored validity 0 counts as
        // continuing.
        const std::int64_t validity = listedValidity.value_or(curV);
        const bool continues = stored && (stored->validity == validity || stored->validity == 0);
        const std::int64_t startUid = continues ? stored->uid : 0;
        std::int64_t highest = startUid;
        for (const MailItem &message : messages)
            highest = std::max<std::int64_t>(highest, message.uid());
        Watermark next;
        next.validity = validity;
        next.uid = highest;
        next.generation = curG + (stored && stored->validity != validity ? 1 : 0);
        const QString nextText = next.text();
        // An unchanged watermark claims nothing, so a repeated listing never alerts twice.
        if (nextText == storedText)
            co_return std::nullopt;

        co_await checkPublishable(options);
        if (options.canClaim && !options.canClaim())
            throw StaleNewMailSnapshot();
        // On conflict the loop reads the slot again and recomputes from the new value.
        try {
            _store->compareAndSetSyncMeta(key, storedText, nextText);
        } catch (const SyncMetaConflict &) {
            if (attempt == maxClaimAttempts)
                throw;
            continue;
        }

        ImapClaim claim{key, next.validity, next.generation, {}};
        if (continues)
            for (const MailItem &message : messages)
                if (!message.read() && message.uid() > startUid)
                    claim.newMessages << message;
        co_return claim;
    }
}

QCoro::Task<QString> NewMailTracker::postAlerts(const ClientAccount &account, const QList<MailItem> &messages,
                                                const NewMailObservation &options, const ImapClaim *claim)
{
    bool allPosted = true;
    try {
        for (const MailItem &message : messages) {
            co_await checkPublishable(options);
            if (claim) {
                // Before each alert the watermark is read again; a moved validity or generation
                // means another writer reset the mailbox, so alerting stops. A higher uid alone
                // does not stop it.
                const std::optional<Watermark> current = Watermark::read(_store->syncMeta(claim->key));
                if (!current || current->validity != claim->validity || current->generation != claim->generation)
                    throw StaleNewMailSnapshot();
            }
            MailNotificationSelection selection;
            selection.accountId = account.id();
            if (claim) {
                // IMAP uids and UIDVALIDITY values are 32-bit unsigned numbers, so the casts keep
                // their values.
                selection.uid = static_cast<std::uint32_t>(message.uid());
                selection.uidValidity = static_cast<std::uint32_t>(message.validity());
            } else {
                selection.graphId = message.graphId();
            }
            auto shown = _notifications->showNewMailForSelection(std::move(selection), message.subject(),
                                                                 senderText(message) + QStringLiteral(" · ") +
                                                                     account.email());
            // A refused notification marks the run as not all posted; the remaining messages are
            // still tried.
            if (!co_await std::move(shown))
                allPosted = false;
        }
    } catch (const StaleNewMailSnapshot &) {
        throw;
    } catch (...) {
        _store->setSyncMeta(QStringLiteral("notificationStatus"), failedStatus);
        co_return new_mail_outcome::postingFailed;
    }
    // A fully posted run overwrites any earlier status with an empty value.
    _store->setSyncMeta(QStringLiteral("notificationStatus"), allPosted ? QString() : blockedStatus);
    co_return allPosted ? new_mail_outcome::submitted : new_mail_outcome::blockedByDevice;
}

} // namespace veltrano
