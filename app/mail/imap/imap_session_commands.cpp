// The mailbox and message commands of ImapSession: each builds its command,
// runs it, and keeps only the responses that answer it.
#include "mail/imap/imap_session_core.h"

#include "core/errors.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace veltrano::imap {

namespace {

std::optional<quint32> uid32(const ResponseCode &code)
{
    const auto n = code.number();
    if (!n || *n == 0 || *n > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(*n);
}

QStringList flagsIn(const QByteArray &parenthesised)
{
    QByteArray inner = parenthesised.trimmed();
    if (inner.startsWith('('))
        inner = inner.mid(1);
    if (inner.endsWith(')'))
        inner.chop(1);
    QStringList flags;
    for (const QByteArray &flag : inner.split(' ')) {
        if (!flag.isEmpty())
            flags.append(QString::fromUtf8(flag));
    }
    return flags;
}

bool sameMailbox(const QString &a, const QString &b)
{
    const bool inbox = a.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
    return inbox ? b.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0 : a == b;
}

// Collects FETCH responses, merging the items a server spreads over several
// responses for one message, in the order the messages first appeared. A
// response for a message outside the set asked for is dropped on arrival,
// so unsolicited updates never pile up. Records are moved in, never copied.
// Servers answer in ascending sequence order, so while they do a later part
// of a message can only belong to a record already held in that order and
// is found by binary search; only an answer out of order builds a hash index.
class FetchCollector {
public:
    // `expected`: how many records the command can answer with, to allocate
    // few times. Responses dropped are charged to `budget`.
    FetchCollector(const SequenceSet &set, bool byUid, qsizetype expected, CommandBudget &budget)
        : _set(set), _byUid(byUid), _budget(budget), _expected(expected)
    {
        _records.reserve(std::min(expected, kMaxReservedRecords));
    }

    void add(ImapResponse &response)
    {
        auto *fetch = std::get_if<FetchResponse>(&response);
        if (!fetch)
            return;
        const quint32 sequence = fetch->record.sequence;
        if (FetchRecord *held = find(sequence)) {
            held->merge(std::move(fetch->record));
            return;
        }
        if (!asked(fetch->record)) {
            _budget.chargeUnaskedFetch();
            return;
        }
        if (!_index.isEmpty() || (!_records.isEmpty() && sequence < _records.constLast().sequence)) {
            if (_index.isEmpty()) {
                _index.reserve(_records.capacity());
                for (qsizetype i = 0; i < _records.size(); ++i)
                    _index.insert(_records.at(i).sequence, int(i));
            }
            _index.insert(sequence, int(_records.size()));
        }
        if (_records.size() == _records.capacity() && _records.size() < _expected) {
            // Toward the expected count in few steps rather than by doubling
            // (each step moves every record held), but never more than
            // kGrowth times the records that have arrived: the message count
            // is the server's word.
            _records.reserve(std::min(_expected, _records.size() * kGrowth));
        }
        _records.append(std::move(fetch->record));
    }
    // Records of the messages asked for that carry what `request` asked for;
    // with no request, any record in the set.
    QList<FetchRecord> answers(const FetchRequest *request) &&
    {
        _records.removeIf([&](const FetchRecord &record) {
            return !asked(record) || (request && !request->isAnsweredBy(record));
        });
        return std::move(_records);
    }

private:
    // In the set, by UID or by sequence number.
    bool asked(const FetchRecord &record) const
    {
        return _byUid ? record.uid && _set.contains(*record.uid) : _set.contains(record.sequence);
    }

    FetchRecord *find(quint32 sequence)
    {
        if (!_index.isEmpty()) {
            const auto found = _index.constFind(sequence);
            return found == _index.cend() ? nullptr : &_records[*found];
        }
        // Ascending so far: the newest record, or one before it.
        if (_records.isEmpty() || sequence > _records.constLast().sequence)
            return nullptr;
        const auto found = std::lower_bound(_records.begin(), _records.end(), sequence,
                                            [](const FetchRecord &r, quint32 s) { return r.sequence < s; });
        return found != _records.end() && found->sequence == sequence ? &*found : nullptr;
    }

    // The most records reserved up front, and the most a reservation grows
    // a list at a time.
    static constexpr qsizetype kMaxReservedRecords = 4096;
    static constexpr qsizetype kGrowth = 8;

    const SequenceSet &_set;
    bool _byUid;
    CommandBudget &_budget;
    qsizetype _expected;
    QList<FetchRecord> _records;
    QHash<quint32, int> _index; // empty while the answers ascend
};

// How many records a FETCH or STORE of `set` can answer with: the numbers
// it names, and for a range to "*" the messages in the mailbox, which the
// server reported (see FetchCollector for how far that is trusted).
qsizetype expectedRecords(const SequenceSet &set, quint32 exists)
{
    quint64 count = 0;
    for (const SequenceSet::Range &range : set.ranges()) {
        if (range.first == SequenceSet::kStar || range.last == SequenceSet::kStar)
            count += exists;
        else
            count += quint64(std::max(range.first, range.last) - std::min(range.first, range.last)) + 1;
    }
    return qsizetype(std::min(count, std::max<quint64>(exists, 1)));
}

} // namespace

QCoro::Task<SelectedMailbox> ImapSession::Core::select(QString mailbox, CommandOptions options, bool readOnly)
{
    requireState({State::Authenticated, State::Selected}, readOnly ? "EXAMINE" : "SELECT");
    SelectedMailbox selected;
    selected.path = mailbox;
    auto collect = [&selected](ImapResponse &response) {
        if (const auto *flags = std::get_if<FlagsResponse>(&response)) {
            selected.flags = flags->flags;
        } else if (const auto *recent = std::get_if<RecentResponse>(&response)) {
            selected.recent = recent->count;
        } else if (const auto *status = std::get_if<StatusResponse>(&response)) {
            if (status->code.name == QLatin1String("UIDVALIDITY"))
                selected.uidValidity = uid32(status->code);
            else if (status->code.name == QLatin1String("UIDNEXT"))
                selected.uidNext = uid32(status->code);
            else if (status->code.name == QLatin1String("PERMANENTFLAGS"))
                selected.permanentFlags = flagsIn(status->code.arguments);
        }
    };
    // A SELECT or EXAMINE deselects the current mailbox whatever its outcome
    // (RFC 9051 §6.3.2), once it is sure to go out.
    requireNoCommand();
    _exists = 0;
    if (_state == State::Selected)
        _state = State::Authenticated;
    ImapCommand command = readOnly ? commands::examine(mailbox) : commands::select(mailbox);
    const StatusResponse done = co_await execute(std::move(command), options, collect);
    selected.exists = _exists;
    selected.readOnly = readOnly || done.code.name == QLatin1String("READ-ONLY");
    _state = State::Selected;
    co_return selected;
}

QCoro::Task<QList<ListResponse>> ImapSession::Core::list(QString reference, QString pattern, CommandOptions options)
{
    requireState({State::Authenticated, State::Selected}, "LIST");
    QList<ListResponse> entries;
    co_await execute(commands::list(reference, pattern), options, [&entries](ImapResponse &response) {
        if (auto *entry = std::get_if<ListResponse>(&response))
            entries.append(std::move(*entry));
    });
    co_return entries;
}

QCoro::Task<QMap<QString, quint64>> ImapSession::Core::status(QString mailbox, QList<QByteArray> items,
                                                       CommandOptions options)
{
    requireState({State::Authenticated, State::Selected}, "STATUS");
    QMap<QString, quint64> values;
    co_await execute(commands::status(mailbox, items), options, [&](ImapResponse &response) {
        if (auto *answer = std::get_if<MailboxStatusResponse>(&response); answer && sameMailbox(mailbox, answer->mailbox))
            values = answer->items;
    });
    co_return values;
}

QCoro::Task<void> ImapSession::Core::create(QString mailbox, CommandOptions options)
{
    requireState({State::Authenticated, State::Selected}, "CREATE");
    co_await execute(commands::create(mailbox), options, {});
    const QList<ListResponse> listed = co_await list(QString(), mailbox, options);
    const bool present = std::any_of(listed.begin(), listed.end(),
                                     [&](const ListResponse &entry) { return sameMailbox(mailbox, entry.path); });
    if (!present)
        throw StateError(QStringLiteral("The new folder is not in the server's folder list."));
}

QCoro::Task<void> ImapSession::Core::rename(QString from, QString to, CommandOptions options)
{
    requireState({State::Authenticated, State::Selected}, "RENAME");
    co_await execute(commands::rename(from, to), options, {});
}

QCoro::Task<void> ImapSession::Core::deleteMailbox(QString mailbox, CommandOptions options)
{
    requireState({State::Authenticated, State::Selected}, "DELETE");
    co_await execute(commands::deleteMailbox(mailbox), options, {});
}

QCoro::Task<QList<FetchRecord>> ImapSession::Core::fetch(SequenceSet set, FetchRequest request, bool byUid,
                                                  CommandOptions options)
{
    requireState({State::Selected}, "FETCH");
    FetchCollector collector(set, byUid, expectedRecords(set, _exists), _budget);
    co_await execute(commands::fetch(set, request, byUid), options,
                     [&collector](ImapResponse &response) { collector.add(response); });
    co_return std::move(collector).answers(&request);
}

QCoro::Task<SearchResult> ImapSession::Core::search(SearchCriteria criteria, bool byUid, CommandOptions options)
{
    requireState({State::Selected}, "SEARCH");
    SearchResult result;
    co_await execute(commands::search(criteria, byUid), options, [&result](ImapResponse &response) {
        if (const auto *found = std::get_if<SearchResponse>(&response))
            result.numbers.append(found->numbers);
    });
    co_return result;
}

QCoro::Task<QList<FetchRecord>> ImapSession::Core::store(SequenceSet set, StoreRequest request, bool byUid,
                                                  CommandOptions options)
{
    requireState({State::Selected}, "STORE");
    FetchCollector collector(set, byUid, request.silent ? 0 : expectedRecords(set, _exists), _budget);
    co_await execute(commands::store(set, request, byUid), options,
                     [&collector](ImapResponse &response) { collector.add(response); });
    co_return std::move(collector).answers(nullptr);
}

QCoro::Task<QList<quint32>> ImapSession::Core::expungeWith(ImapCommand command, CommandOptions options)
{
    requireState({State::Selected}, "EXPUNGE");
    QList<quint32> gone;
    co_await execute(std::move(command), options, [&gone](ImapResponse &response) {
        if (const auto *expunged = std::get_if<ExpungeResponse>(&response))
            gone.append(expunged->sequence);
    });
    co_return gone;
}

QCoro::Task<QList<quint32>> ImapSession::Core::expunge(CommandOptions options)
{
    return expungeWith(commands::expunge(), options);
}

QCoro::Task<QList<quint32>> ImapSession::Core::uidExpunge(SequenceSet uids, CommandOptions options)
{
    return expungeWith(commands::uidExpunge(uids), options);
}

QCoro::Task<std::optional<CopyUid>> ImapSession::Core::copy(SequenceSet set, QString mailbox, bool byUid,
                                                     CommandOptions options)
{
    requireState({State::Selected}, "COPY");
    const StatusResponse done = co_await execute(commands::copy(set, mailbox, byUid), options, {});
    co_return done.code.copyUid();
}

QCoro::Task<std::optional<CopyUid>> ImapSession::Core::move(SequenceSet set, QString mailbox, bool byUid,
                                                     CommandOptions options)
{
    requireState({State::Selected}, "MOVE");
    // RFC 6851 §4.3: COPYUID comes in an untagged OK before the expunges.
    std::optional<CopyUid> copied;
    const StatusResponse done =
        co_await execute(commands::move(set, mailbox, byUid), options, [&copied](ImapResponse &response) {
            if (const auto *status = std::get_if<StatusResponse>(&response); status && !copied)
                copied = status->code.copyUid();
        });
    co_return copied ? copied : done.code.copyUid();
}

QCoro::Task<std::optional<AppendUid>> ImapSession::Core::append(QString mailbox, QByteArray message, QStringList flags,
                                                         CommandOptions options)
{
    ImapCommand command = commands::append(mailbox, flags, message);
    requireState({State::Authenticated, State::Selected}, "APPEND");
    const StatusResponse done = co_await execute(std::move(command), options, {});
    co_return done.code.appendUid();
}

} // namespace veltrano::imap
