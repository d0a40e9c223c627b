/*
 * Turns a listed item into one with its body. Graph accounts go through the gateway's Graph read
 * with the Graph reader. An IMAP read first passes through the shared body reads, keyed by
 * account, folder, validity and UID; _downloadBody then runs the attempts that _route picks. One
 * DownloadProgress lives across all attempts of a download: a size learnt early lets later
 * attempts skip the size check, and the stage it reached labels the fallback diagnostics. _run
 * turns an attempt into download settings and runs it on the gateway's pooled browse session or on
 * a one-shot session.
 */
#include "mail/gateway/message_read_path.h"

#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/part_wise_download.h"
#include "mail/gateway/whole_message_download.h"

namespace veltrano::gateway {

namespace {

// Sorts a captured failure by rethrowing it. The two sign-in failures are caught before the
// general MailFailure case, so they are never retried. Anything that is not a MailFailure is not
// retried either.
bool retryable(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailSignInRejected &) {
        return false;
    } catch (const MailSignInUnavailable &) {
        return false;
    } catch (const MailFailure &mail) {
        return mail.transient();
    } catch (...) {
        return false;
    }
}

// True only for ImapFormatFailure. It decides whether a failed part-wise retry falls back to the
// whole message, and whether the fallback's own failure is logged again.
bool isFormatFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ImapFormatFailure &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

MessageReadPath::MessageReadPath(MailGateway &gateway, graph::GraphMailReader &graphReader,
                                 const MessageMetadataCache &metadata)
    : _gateway(gateway), _graphReader(graphReader), _metadata(metadata)
{
}

// One key serves both the remembered header metadata and the sharing of concurrent body reads, so
// a prefetch looks up the size under the same key a read would use.
QString MessageReadPath::_key(const ClientAccount &account, const MailItem &item)
{
    return metadataKey(account.id(), item.folder(), item.validity(), item.uid());
}

QCoro::Task<MailItem> MessageReadPath::read(ClientAccount account, MailItem item)
{
    // Graph reads skip the shared body reads; the gateway hands the reader its access token.
    if (isGraph(account)) {
        auto reading = _gateway.graphRead(account, [this, item](QString accessToken) {
            return _graphReader.read(std::move(accessToken), item);
        });
        co_return co_await std::move(reading);
    }
    auto reading = _readBody(std::move(account), std::move(item), false);
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<MailItem>> MessageReadPath::prefetchBody(ClientAccount account, MailItem item)
{
    // Non-Yahoo accounts get no result and send nothing.
    if (!isYahoo(account))
        co_return std::nullopt;
    if (item.bodyLoaded())
        co_return item;
    // The size comes only from the remembered header fetch, so a message never listed, or listed
    // without a size, is not read ahead. Example: a remembered 2,000,000 bytes exceeds 1,048,576
    // and nothing is read; 500,000 is read part-wise with no retry.
    const imap::FetchRecord *remembered = _metadata.find(_key(account, item));
    const std::optional<qint64> size = remembered ? remembered->rfc822Size : std::nullopt;
    if (!size || *size < 0 || *size > kMaxPrefetchBytes)
        co_return std::nullopt;
    // Goes through the shared reads, so an open of the same message that starts while this one
    // runs joins it instead of downloading again.
    auto reading = _readBody(std::move(account), std::move(item), true);
    co_return co_await std::move(reading);
}

QCoro::Task<MailItem> MessageReadPath::downloadAttachments(ClientAccount account, MailItem item)
{
    if (isGraph(account)) {
        // Not loaded, so that the reader downloads the message again.
        const MailItem again = item.copyWith({.bodyLoaded = false});
        auto reading = _gateway.graphRead(account, [this, again](QString accessToken) {
            return _graphReader.read(std::move(accessToken), again);
        });
        co_return co_await std::move(reading);
    }
    // This bypasses _bodyReads, so an ordinary read of the same message running at the same time,
    // whose result lacks attachment bytes, never answers this call.
    auto downloading = _downloadBody(std::move(account), std::move(item), false, true);
    co_return co_await std::move(downloading);
}

QCoro::Task<MailItem> MessageReadPath::_readBody(ClientAccount account, MailItem item, bool prefetch)
{
    // A loaded body needs neither a key nor a download.
    if (item.bodyLoaded())
        co_return item;
    const QString key = _key(account, item);
    auto reading = _bodyReads.read(key, [this, account, item, prefetch] {
        return _downloadBody(account, item, prefetch, false);
    });
    co_return co_await std::move(reading);
}

// Attempt fields are, in order: operation, pooled, probe, form, alwaysCheckSize.
MessageReadPath::Route MessageReadPath::_route(const ClientAccount &account, bool prefetch, bool includeAttachments)
{
    // Every retry is one-shot, sends no probe, and checks the size only while it is unknown.
    const auto oneShot = [](const char *operation, Form form) {
        return Attempt{QString::fromLatin1(operation), false, false, form, false};
    };
    if (includeAttachments)
        return {{QStringLiteral("attachment_download"), true, true, Form::Whole, true},
                oneShot("attachment_download_retry", Form::Whole)};
    if (!isYahoo(account) && !isGoogle(account))
        return {{QStringLiteral("read"), true, true, Form::Whole, true}, oneShot("read_retry", Form::PartWise)};
    if (prefetch)
        return {{QStringLiteral("prefetch"), true, true, Form::PartWise, true}, std::nullopt};
    // The only route with rawFallback set, and the only pooled first attempt without a NOOP probe.
    return {{QStringLiteral("read"), true, false, Form::PartWise, true}, oneShot("read_retry", Form::PartWise), true};
}

QCoro::Task<MailItem> MessageReadPath::_downloadBody(ClientAccount account, MailItem item, bool prefetch,
                                                     bool includeAttachments)
{
    const Route route = _route(account, prefetch, includeAttachments);
    // Shared by every attempt below, so the size and stage of an earlier attempt carry into the
    // later ones.
    DownloadProgress progress;
    // Failures are captured and judged after the handler, because co_await may not appear inside a
    // catch block.
    std::exception_ptr failure;
    try {
        auto running = _run(account, item, route.first, progress);
        co_return co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Prefetch has no retry, so its failure passes unchanged. Example: MailSignInRejected on a
    // first read is rethrown at once, even when a retry exists.
    if (!route.retry || !retryable(failure))
        std::rethrow_exception(failure);

    try {
        auto running = _run(account, item, *route.retry, progress);
        co_return co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the Yahoo and Google read route falls back, and only after a format failure of the
    // retry; any other failure of the retry is the result.
    if (!route.rawFallback || !isFormatFailure(failure))
        std::rethrow_exception(failure);

    // The text parts could not be read on their own twice: the whole
    // message, read leniently, may still give its text.
    DiagnosticLog::record(QStringLiteral("imap_read_raw_fallback"),
                          {.providerHost = account.imapHost(), .failureType = progress.stage});
    try {
        // One-shot, no probe, whole form, size check only while the size is unknown.
        auto running = _run(account, item, {QStringLiteral("read_raw_fallback"), false, false, Form::Whole, false},
                            progress);
        co_return co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The fallback's failure is always rethrown; a format failure is first logged with the stage
    // it reached.
    if (isFormatFailure(failure))
        DiagnosticLog::record(QStringLiteral("imap_read_raw_format_stage"),
                              {.providerHost = account.imapHost(), .failureType = progress.stage});
    std::rethrow_exception(failure);
}

QCoro::Task<MailItem> MessageReadPath::_run(const ClientAccount &account, const MailItem &item,
                                            const Attempt &attempt, DownloadProgress &progress)
{
    // Each attempt starts a fresh download from the same item; only progress carries over from
    // earlier attempts.
    MessageDownload download{item};
    download.pool = attempt.pooled ? &_gateway.browsePool() : nullptr;
    download.reuseSelection = isYahoo(account) || isGoogle(account);
    // Example: once a first attempt has learnt the size, a one-shot retry with alwaysCheckSize
    // false skips the check, while an attempt with it true checks every time.
    download.checkSize = attempt.alwaysCheckSize || !progress.knownSize;
    download.progress = &progress;
    const QString host = account.imapHost();
    const QString key = _key(account, item);
    const Form form = attempt.form;
    // Captures copies of the settings rather than the attempt, so the body holds its own values on
    // whichever session path runs it.
    auto body = [this, download, host, key, form](imap::ImapSession &session) -> QCoro::Task<MailItem> {
        if (form == Form::Whole) {
            auto downloading = downloadWholeMessage(session, download, host);
            co_return co_await std::move(downloading);
        }
        auto downloading = downloadTextParts(session, download, _metadata, key);
        co_return co_await std::move(downloading);
    };
    // Only pooled attempts can send the probe; one-shot attempts run on a session of their own
    // through the gateway.
    if (attempt.pooled) {
        auto running = _gateway.imapBrowse(account, body, attempt.operation, attempt.probe);
        co_return co_await std::move(running);
    }
    auto running = _gateway.imap(account, body, attempt.operation);
    co_return co_await std::move(running);
}

} // namespace veltrano::gateway
