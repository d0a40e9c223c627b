/*
 * Stores sealed settings records as messages in the user's mailbox and reads them back, over IMAP
 * or Graph depending on the account. The SettingsRecords methods check the group first, and also
 * the text size or the checkpoint. They then pass an IMAP account to the gateway's imap runner
 * with appendSettingsRecord or readSettingsRecordPage, and a Graph account to the Graph settings
 * client. readSettingsRecordPage lists, selects and searches above the checkpoint UID, bounds the
 * result with searchUids, then sizes and fetches each message in turn. It returns the records
 * together with a new checkpoint (UID validity, last UID) and whether more remain.
 * readEncryptedTests hands a page reader to collectImapChanges, starting from no validity and UID
 * 0.
 */
#include "mail/gateway/settings_records.h"

#include "core/errors.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mailbox_roles.h"
#include "mail/gateway/imap_failure_category.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/search_uids.h"
#include "mail/imap/fetch_request.h"
#include "mail/imap/search_criteria.h"
#include "mail/settings/settings_record_message.h"

namespace veltrano::gateway {

namespace {

// Yahoo's IMAP server (a setting of this implementation).
constexpr char16_t kYahooImapHost[] = u"imap.mail.yahoo.com";

// The operation name under which page reads run on the gateway's imap runner.
const QString kSettingsHistory = QStringLiteral("settings_history");

[[noreturn]] void failRead(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

void checkCheckpoint(std::optional<std::int64_t> uidValidity, std::int64_t afterUid)
{
    // afterUid 0 means nothing has been read yet; a validity, when given, must be positive and no
    // larger than a UID.
    if (afterUid < 0 || afterUid > kMaxImapUid || (uidValidity && (*uidValidity < 1 || *uidValidity > kMaxImapUid)))
        failRead("Invalid settings history checkpoint.");
}

// The one message a UID FETCH of `uid` returned, or nothing.
const imap::FetchRecord *onlyMessage(const QList<imap::FetchRecord> &records, quint32 uid)
{
    // Several records, or a record for another UID, count as nothing, so callers fail instead of
    // reading the wrong message.
    return records.size() == 1 && records.first().uid == uid ? &records.first() : nullptr;
}

} // namespace

void checkExperimentGroup(const QString &group)
{
    if (!settings::isSettingsGroup(group))
        throw FormatError(QStringLiteral("Invalid experiment."));
}

bool filtersSettingsRecordsHere(const ClientAccount &account)
{
    // The host is trimmed and lower-cased before comparing, so " IMAP.Mail.Yahoo.com" matches as
    // well.
    return account.imapHost().trimmed().toLower() == QStringView(kYahooImapHost);
}

QCoro::Task<void> appendSettingsRecord(imap::ImapSession &session, QString group, QString text)
{
    const QString folder = QString::fromUtf16(kVeltranoInternalFolderPath);
    auto listing = session.list(QString(), QStringLiteral("*"));
    const QList<imap::ListResponse> folders = co_await std::move(listing);
    const bool present =
        std::any_of(folders.begin(), folders.end(), [&](const imap::ListResponse &entry) { return entry.path == folder; });
    if (!present) {
        auto creating = session.create(folder);
        co_await std::move(creating);
    }
    auto appending = session.append(folder, settings::imapSettingsRecordMessage(group, text), {QStringLiteral("\\Seen")});
    co_await std::move(appending);
}

QCoro::Task<ImapTestChanges> readSettingsRecordPage(imap::ImapSession &session, QString group,
                                                    std::optional<std::int64_t> uidValidity, std::int64_t afterUid,
                                                    bool filterHere, QString providerHost)
{
    const QString folder = QString::fromUtf16(kVeltranoInternalFolderPath);
    // `step` names the stage under way, so the catch below can log which one failed.
    QString step = QStringLiteral("list");
    try {
        auto listing = session.list(QString(), QStringLiteral("*"));
        const QList<imap::ListResponse> folders = co_await std::move(listing);
        if (std::none_of(folders.begin(), folders.end(),
                         [&](const imap::ListResponse &entry) { return entry.path == folder; })) {
            // A checkpoint past 0 means records were read before, so a missing folder is reported
            // rather than returned as an empty page that would look like no history.
            if (afterUid > 0)
                failRead("The encrypted test folder is missing. Saved history is retained.");
            // Fields are records, validity, last UID, truncated: an empty, complete page that
            // keeps the caller's validity (or 1) and last UID 0.
            co_return ImapTestChanges{{}, uidValidity.value_or(1), 0, false};
        }

        step = QStringLiteral("select");
        auto selecting = session.select(folder);
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        if (!selected.uidValidity || *selected.uidValidity < 1)
            failRead("The test folder has no valid UID validity.");
        const std::int64_t validity = *selected.uidValidity;
        // Another validity: the folder was recreated, its UIDs start over.
        const std::int64_t start = validity == uidValidity ? afterUid : 0;
        if (start == kMaxImapUid)
            co_return ImapTestChanges{{}, validity, start, false};

        step = QStringLiteral("search");
        imap::SearchCriteria criteria;
        // Searching from start + 1 to the maximum leaves out every UID already read.
        criteria.uids(imap::SequenceSet::range(quint32(start + 1), quint32(kMaxImapUid)));
        if (!filterHere)
            criteria.header(settings::kExperimentHeader, group);
        auto searching = session.search(criteria, true);
        const imap::SearchResult found = co_await std::move(searching);
        UidSearch page;
        // An empty result skips searchUids, which rejects an empty answer; the page then stays
        // empty and not truncated.
        if (!found.numbers.isEmpty())
            page = searchUids(found.text(), start, true, SettingsRecords::pageSize);

        // lastUid starts at `start`, so a page without UIDs keeps the checkpoint.
        ImapTestChanges changes{{}, validity, start, page.truncated};
        for (const quint32 uid : page.uids) {
            step = QStringLiteral("size");
            imap::FetchRequest sizing;
            sizing.uid = true;
            sizing.rfc822Size = true;
            // The size is fetched first so that a body over the limit is not downloaded.
            auto measuring = session.fetch(imap::SequenceSet::single(uid), sizing, true);
            const QList<imap::FetchRecord> sized = co_await std::move(measuring);
            const imap::FetchRecord *measured = onlyMessage(sized, uid);
            if (!measured || !measured->rfc822Size || *measured->rfc822Size > settings::kMaxImapRecordMessageBytes)
                failRead("An experiment message is too large or unavailable.");

            step = QStringLiteral("body");
            imap::FetchRequest whole;
            whole.uid = true;
            whole.section(QByteArray());
            auto fetching = session.fetch(imap::SequenceSet::single(uid), whole, true);
            const QList<imap::FetchRecord> fetched = co_await std::move(fetching);
            const imap::FetchRecord *message = onlyMessage(fetched, uid);
            const imap::FetchSection *body = message ? message->section("") : nullptr;
            if (!message)
                failRead("An experiment message disappeared. Retry the read.");
            // A missing section or missing bytes are taken as an empty message.
            const QByteArray raw = body && body->bytes ? *body->bytes : QByteArray();
            // A size the server reported is no bound on what it sends.
            if (raw.size() > settings::kMaxImapRecordMessageBytes)
                failRead("An experiment message is too large or unavailable.");
            // Skipped messages also advance lastUid, so the next page does not fetch them again.
            changes.lastUid = std::max<std::int64_t>(changes.lastUid, uid);
            if (filterHere && settings::imapSettingsRecordGroup(raw) != group)
                continue;
            const std::optional<QString> text = settings::imapSettingsRecordText(raw);
            if (!text)
                failRead("Invalid encrypted test message.");
            changes.records.append(*text);
        }
        co_return changes;
    } catch (...) {
        // The step and error kind are logged, then the original failure is rethrown unchanged.
        DiagnosticFields fields;
        fields.providerHost = providerHost;
        fields.failureType = step + QLatin1Char('_') + errorKindName(std::current_exception());
        DiagnosticLog::record(QStringLiteral("imap_settings_step_failure"), fields);
        throw;
    }
}

QCoro::Task<void> SettingsRecords::appendEncryptedTest(ClientAccount account, QString group, QString text)
{
    checkExperimentGroup(group);
    // The size is checked before any network work.
    if (text.size() > settings::kMaxRecordChars)
        throw FormatError(QStringLiteral("Test record too large."));
    if (isGraph(account)) {
        const QString email = account.email();
        // The email is read before `account` is moved into the call.
        auto storing = _gateway.graphRead(std::move(account), [this, email, group, text](QString token) {
            return _graph.settings.append(std::move(token), email, group, text);
        });
        co_await std::move(storing);
        co_return;
    }
    auto storing = _gateway.imap(std::move(account), [group, text](imap::ImapSession &session) {
        return appendSettingsRecord(session, group, text);
    });
    co_await std::move(storing);
}

QCoro::Task<ImapTestChanges> SettingsRecords::readEncryptedTestChanges(ClientAccount account, QString group,
                                                                       std::optional<std::int64_t> uidValidity,
                                                                       std::int64_t afterUid)
{
    checkExperimentGroup(group);
    checkCheckpoint(uidValidity, afterUid);
    if (isGraph(account)) {
        // Graph has no message numbers: every read is a full read.
        if ((uidValidity && *uidValidity != 1) || afterUid != 0)
            failRead("Invalid Microsoft settings checkpoint.");
        auto reading = _gateway.graphRead(std::move(account), [this, group](QString token) {
            return _graph.settings.records(std::move(token), group);
        });
        const QStringList records = co_await std::move(reading);
        co_return ImapTestChanges{records, 1, 0, false};
    }
    // Both values are taken before `account` is moved into the runner.
    const bool filterHere = filtersSettingsRecordsHere(account);
    const QString host = account.imapHost();
    auto reading = _gateway.imap(
        std::move(account),
        [group, uidValidity, afterUid, filterHere, host](imap::ImapSession &session) {
            return readSettingsRecordPage(session, group, uidValidity, afterUid, filterHere, host);
        },
        kSettingsHistory);
    co_return co_await std::move(reading);
}

QCoro::Task<QStringList> SettingsRecords::readEncryptedTests(ClientAccount account, QString group)
{
    checkExperimentGroup(group);
    // The reader keeps copies of the account and group for each page read, and it captures `this`,
    // so this object must outlive the collection.
    ImapTestPageReader fetch = [this, account, group](std::optional<std::int64_t> validity,
                                                      std::int64_t after) -> QCoro::Task<ImapTestChanges> {
        return readEncryptedTestChanges(account, group, validity, after);
    };
    auto collecting = collectImapChanges(fetch, std::nullopt, 0);
    const ImapTestChanges all = co_await std::move(collecting);
    co_return all.records;
}

} // namespace veltrano::gateway
