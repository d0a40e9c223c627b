/*
 * Keeps one setting's history journal in memory and in one stored JSON text. load parses and
 * checks the stored text, queue seals a new record on top of the current heads, and ingest or
 * synchronize take in mailbox envelopes and upload pending ones. Every change is built on a copy
 * of _contents and goes through commit, which rechecks limits and parent history, writes only if
 * the stored text still matches _savedState, and only then swaps the copy in. Exclusive sets
 * _updating for the length of each public operation, so a second one started meanwhile throws
 * instead of interleaving.
 */
#include "sync/settings_journal/imap_journal.h"

#include "core/errors.h"
#include "data/gate/sync_operation_failures.h"

#include <QHash>

#include <algorithm>

namespace veltrano {

namespace {

[[noreturn]] void refuseCheckpoint()
{
    throw FormatError(QStringLiteral("Invalid IMAP checkpoint."));
}

// Throws when the count exceeds kMaxImapTestRecords, when one size exceeds the per-envelope limit,
// or when the running total exceeds the history limit. The loop stops at the first breach, and
// sizeAt is never called when the count alone is over.
void checkLimits(std::size_t count, const std::function<qint64(std::size_t)> &sizeAt)
{
    qint64 total = 0;
    bool within = count <= std::size_t(kMaxImapTestRecords);
    for (std::size_t i = 0; within && i < count; ++i) {
        const qint64 size = sizeAt(i);
        total += size;
        within = size <= kMaxImapTestEnvelopeChars && total <= kMaxImapTestHistoryChars;
    }
    if (!within)
        throw FormatError(QStringLiteral("Settings history reached this development version’s storage limit."));
}

// Only records whose "setting" member is the string "signature" count as history. Only these may
// be parents or heads; a missing member or any other value excludes the record.
bool hasHistory(const json::Json &record)
{
    const json::Json &setting = json::memberOrNull(record, "setting");
    return setting.is_string() && setting.get<std::string>() == "signature";
}

// A missing "parents" member gives an empty list; elements are converted with json::asString in
// array order.
QStringList parentsOf(const json::Json &record)
{
    QStringList parents;
    if (const json::Json *list = json::optionalArray(record, "parents"))
        for (const json::Json &parent : *list)
            parents.append(json::asString(parent));
    return parents;
}

// Every parent exists and carries history, and the parent relation is
// acyclic (Kahn's algorithm: a record is counted once all its parents were).
template <typename Entries> void validateHistory(const Entries &entries)
{
    // Maps each id to its position; QHash::insert overwrites, so a repeated id keeps its last
    // position.
    QHash<QString, int> index;
    for (int i = 0; i < int(entries.size()); ++i)
        index.insert(entries[i].id, i);
    std::vector<int> unresolved(entries.size(), 0);
    std::vector<std::vector<int>> children(entries.size());
    // Each record's count starts at its number of parents, and each parent lists it once per
    // naming. A parent named twice is therefore both counted and listed twice, which keeps the
    // decrements balanced.
    for (int i = 0; i < int(entries.size()); ++i) {
        const QStringList parents = parentsOf(entries[i].record);
        unresolved[i] = int(parents.size());
        for (const QString &parent : parents) {
            const auto found = index.constFind(parent);
            if (found == index.constEnd() || !hasHistory(entries[*found].record))
                throw FormatError(QStringLiteral("Incomplete test history."));
            children[*found].push_back(i);
        }
    }
    // Example: A has no parents, B names A, and C names A and B. Work starts as [A]; popping A
    // drops B to 0 and C to 1, then popping B drops C to 0, so all three are counted. If A and B
    // named each other, neither would reach 0, counted would stay below the size, and the history
    // is refused.
    std::vector<int> work;
    for (int i = 0; i < int(entries.size()); ++i)
        if (unresolved[i] == 0)
            work.push_back(i);
    std::size_t counted = 0;
    while (!work.empty()) {
        const int next = work.back();
        work.pop_back();
        ++counted;
        for (const int child : children[next])
            if (--unresolved[child] == 0)
                work.push_back(child);
    }
    if (counted < entries.size())
        throw FormatError(QStringLiteral("Cyclic test revisions."));
}

// Linear search that returns the first match or -1; callers that index with the result depend on
// the id being present.
int indexOf(const auto &entries, const QString &id)
{
    for (int i = 0; i < int(entries.size()); ++i)
        if (entries[i].id == id)
            return i;
    return -1;
}

} // namespace

// Marks the journal busy for one operation; a second one fails at once.
class ImapJournal::Exclusive {
public:
    // Checks and sets the flag on entry; the destructor clears it when the operation's frame ends,
    // whether it returns or throws.
    explicit Exclusive(ImapJournal &journal) : _journal(journal)
    {
        if (_journal._updating)
            throw StateError(QStringLiteral("Sync is already updating this journal."));
        _journal._updating = true;
    }
    ~Exclusive() { _journal._updating = false; }
    Exclusive(const Exclusive &) = delete;
    Exclusive &operator=(const Exclusive &) = delete;

private:
    ImapJournal &_journal;
};

ImapJournal::ImapJournal(ImapExperiment key, ReadState readState, WriteState writeState,
                         CompareAndWriteState compareAndWriteState, RandomSource &random)
    : _key(std::move(key)), _readState(std::move(readState)), _writeState(std::move(writeState)),
      _compareAndWriteState(std::move(compareAndWriteState)), _random(&random)
{
}

QCoro::Task<void> ImapJournal::load()
{
    const Exclusive exclusive(*this);
    const std::optional<QString> text = _readState();
    // When there is no stored text, the journal resets to empty and forgets _savedState, so the
    // next commit expects the text to still be absent.
    if (!text) {
        _contents = Contents();
        _savedState.reset();
        co_return;
    }
    const json::Json state = json::parse(*text);
    json::asObject(state);
    // The version is checked before the key set, so an unknown version is reported as unsupported
    // rather than invalid.
    const json::Json &version = json::memberOrNull(state, "v");
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1)
        throw FormatError(QStringLiteral("Unsupported test journal."));
    if (!json::hasOnlyKeys(state, {"v", "records", "pending", "uidValidity", "lastUid"}))
        throw FormatError(QStringLiteral("Invalid test journal."));
    const json::Json &records = json::requiredObject(state, "records");
    const json::Json &pendingList = json::requiredArray(state, "pending");

    Contents next;
    // Entries follow the order in which the JSON object yields its keys. Records are opened only
    // after the limits pass.
    for (auto it = records.begin(); it != records.end(); ++it)
        next.entries.push_back({QString::fromStdString(it.key()), json::asString(it.value()), {}});
    // Duplicate pending ids are dropped, and the first occurrence keeps its place.
    for (const json::Json &id : pendingList) {
        const QString pendingId = json::asString(id);
        if (!next.pending.contains(pendingId))
            next.pending.append(pendingId);
    }
    checkLimits(next.entries.size(), [&](std::size_t i) { return qint64(next.entries[i].envelope.size()); });

    // Both checkpoint keys must be present, though either may be null. uidValidity must otherwise
    // be an integer of at least 1 and lastUid an integer of at least 0; a null lastUid loads as 0.
    // Example: uidValidity 0 is refused, while both null load as no validity and lastUid 0.
    if (!state.contains("uidValidity") || !state.contains("lastUid"))
        refuseCheckpoint();
    const json::Json &validity = state["uidValidity"];
    const json::Json &lastUid = state["lastUid"];
    if (!validity.is_null() && !(validity.is_number_integer() && validity.get<std::int64_t>() >= 1))
        refuseCheckpoint();
    if (!lastUid.is_null() && !(lastUid.is_number_integer() && lastUid.get<std::int64_t>() >= 0))
        refuseCheckpoint();
    if (!validity.is_null())
        next.uidValidity = validity.get<std::int64_t>();
    next.lastUid = lastUid.is_null() ? 0 : lastUid.get<std::int64_t>();

    // Each envelope is opened with the key and must carry an "id" equal to the key it was stored
    // under.
    for (Entry &entry : next.entries) {
        entry.record = _key.open(entry.envelope);
        if (json::asString(entry.record["id"]) != entry.id)
            throw FormatError(QStringLiteral("Invalid test journal."));
    }
    for (const QString &id : next.pending)
        if (indexOf(next.entries, id) < 0)
            throw FormatError(QStringLiteral("Missing queued test record."));
    validateHistory(next.entries);

    // Only after every check passes does the parsed copy replace _contents, so a throwing load
    // leaves the previous state in place.
    _contents = std::move(next);
    _savedState = *text;
}

std::vector<json::Json> ImapJournal::records() const
{
    std::vector<json::Json> copies;
    for (const Entry &entry : _contents.entries)
        copies.push_back(entry.record);
    return copies;
}

// Collects every id that any record, history or not, names as a parent. It then returns, in
// journal order, the history records outside that set.
QStringList ImapJournal::headIds() const
{
    QSet<QString> named;
    for (const Entry &entry : _contents.entries)
        for (const QString &parent : parentsOf(entry.record))
            named.insert(parent);
    QStringList heads;
    for (const Entry &entry : _contents.entries)
        if (hasHistory(entry.record) && !named.contains(entry.id))
            heads.append(entry.id);
    return heads;
}

std::vector<json::Json> ImapJournal::heads() const
{
    std::vector<json::Json> copies;
    for (const QString &id : headIds())
        copies.push_back(_contents.entries[indexOf(_contents.entries, id)].record);
    return copies;
}

// Produces the shape that load accepts. uidValidity is written as null when unset; lastUid is
// always written as a number.
QString ImapJournal::stateText(const Contents &contents) const
{
    json::Json records = json::Json::object();
    for (const Entry &entry : contents.entries)
        records[entry.id.toStdString()] = json::fromQString(entry.envelope);
    json::Json pending = json::Json::array();
    for (const QString &id : contents.pending)
        pending.push_back(json::fromQString(id));
    json::Json state = json::Json::object();
    state["v"] = 1;
    state["records"] = std::move(records);
    state["pending"] = std::move(pending);
    state["uidValidity"] = contents.uidValidity ? json::Json(*contents.uidValidity) : json::Json(nullptr);
    state["lastUid"] = contents.lastUid;
    return json::dumpText(state);
}

// Limits and history are rechecked on the copy before any write. Without a compare-and-write
// function, the stored text is read back, compared with _savedState and then written, as two
// separate calls. _savedState and _contents change only after the write returns, so a throw leaves
// both untouched.
void ImapJournal::commit(Contents next)
{
    checkLimits(next.entries.size(), [&](std::size_t i) { return qint64(next.entries[i].envelope.size()); });
    validateHistory(next.entries);
    const QString text = stateText(next);
    if (_compareAndWriteState) {
        _compareAndWriteState(_savedState, text);
    } else {
        if (_readState() != _savedState)
            throw StateError(QStringLiteral("Saved sync state changed. Reload before retrying."));
        _writeState(text);
    }
    _savedState = text;
    _contents = std::move(next);
}

QCoro::Task<void> ImapJournal::queue(QString payload, std::optional<QSet<QString>> resolveHeads)
{
    const Exclusive exclusive(*this);
    QStringList heads = headIds();
    // Without resolveHeads, zero or one head is accepted; with it, the set must equal the current
    // heads exactly. Example: for heads a and b, {a} fails on size, {a,c} fails on contains, and
    // {a,b} passes.
    if (!resolveHeads) {
        if (heads.size() > 1)
            throw StateError(QStringLiteral("Choose a version before editing again."));
    } else {
        bool same = resolveHeads->size() == heads.size();
        for (const QString &id : *resolveHeads)
            same = same && heads.contains(id);
        if (!same)
            throw StateError(QStringLiteral("Versions changed. Review the conflict again."));
    }
    // Sorting gives seal the same parent order whatever the journal order is.
    std::sort(heads.begin(), heads.end());
    const QString envelope = _key.seal(payload, heads, *_random);
    json::Json record = _key.open(envelope);
    // The id is read back from the sealed envelope. The new record stays pending until the mailbox
    // is seen holding it.
    const QString id = json::asString(record["id"]);

    Contents next = _contents;
    next.entries.push_back({id, envelope, std::move(record)});
    next.pending.append(id);
    commit(std::move(next));
    co_return;
}

void ImapJournal::ingestHere(const QStringList &envelopes, const ImapTestChanges &changes)
{
    // Refuses changes that have hasMore set, a non-positive validity, a negative lastUid, or a
    // lastUid below the stored one under the same validity. A new validity may restart from any
    // lastUid. Example: stored 5/100 refuses 5/90 but accepts 6/0.
    if (changes.hasMore || changes.uidValidity <= 0 || changes.lastUid < 0
        || (changes.uidValidity == _contents.uidValidity && changes.lastUid < _contents.lastUid))
        throw FormatError(QStringLiteral("Invalid or regressing IMAP checkpoint."));
    Contents next = _contents;
    for (const QString &envelope : envelopes) {
        json::Json record = _key.open(envelope);
        const QString id = json::asString(record["id"]);
        // An id already held is accepted only if its envelope is identical; a new id is appended.
        // Either way the id leaves pending, since the mailbox now holds it.
        const int known = indexOf(next.entries, id);
        if (known >= 0 && next.entries[known].envelope != envelope)
            throw FormatError(QStringLiteral("Conflicting copies of a test record."));
        if (known < 0)
            next.entries.push_back({id, envelope, std::move(record)});
        next.pending.removeAll(id);
    }
    next.uidValidity = changes.uidValidity;
    next.lastUid = changes.lastUid;
    commit(std::move(next));
}

// Public wrapper that takes the flag. ingestHere runs without it so that receive can call it while
// synchronize holds the flag.
QCoro::Task<void> ImapJournal::ingest(QStringList envelopes, ImapTestChanges changes)
{
    const Exclusive exclusive(*this);
    ingestHere(envelopes, changes);
    co_return;
}

QCoro::Task<void> ImapJournal::receive(const ImapTestPageReader &fetch, const ImapTestCanContinue &canContinue)
{
    // Checks canContinue before reading, then reads from the stored checkpoint and takes
    // everything in with one commit.
    if (canContinue && !canContinue())
        throw SyncOperationInterrupted();
    const ImapTestChanges changes =
        co_await collectImapChanges(fetch, _contents.uidValidity, _contents.lastUid, canContinue);
    ingestHere(changes.records, changes);
}

QCoro::Task<void> ImapJournal::synchronize(ImapTestPageReader fetch, Upload upload,
                                           ImapTestCanContinue canContinue)
{
    const Exclusive exclusive(*this);
    co_await receive(fetch, canContinue);
    // Pending is copied because each commit below replaces _contents. Every upload gets its own
    // commit, so an interruption or a failed upload leaves only the unfinished ids pending.
    const QStringList pending = _contents.pending;
    for (const QString &id : pending) {
        if (canContinue && !canContinue())
            throw SyncOperationInterrupted();
        co_await upload(_contents.entries[indexOf(_contents.entries, id)].envelope);
        Contents next = _contents;
        next.pending.removeAll(id);
        commit(std::move(next));
    }
    // The second read picks up the records just uploaded and moves the checkpoint past them.
    if (!pending.isEmpty())
        co_await receive(fetch, canContinue);
}

} // namespace veltrano
