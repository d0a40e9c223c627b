#pragma once
// Opening a message, reading it ahead and downloading its attachments: a
// list item (body not loaded) becomes one with its body, formatted body and
// attachments. Graph accounts go to the Graph reader; IMAP accounts share
// one download per message between concurrent readers and choose the form
// of the download by provider:
//
//   case (first that applies)   first attempt                   after a retryable failure
//   attachment download         pooled "attachment_download",   one-shot "attachment_download_retry",
//                               NOOP probe, whole, size check   whole, size check if unknown
//   neither Yahoo nor Google    pooled "read", NOOP probe,      one-shot "read_retry",
//                               whole, size check               part-wise, size check if unknown
//   read-ahead (Yahoo)          pooled "prefetch", NOOP probe,  none
//                               part-wise, size check
//   Yahoo or Google read        pooled "read", no probe,        one-shot "read_retry",
//                               part-wise, size check           part-wise, size check if unknown
//
// A failure is retryable when it is a transient MailFailure other than
// MailSignInRejected and MailSignInUnavailable (ImapFormatFailure is). In
// the last row a retry that fails with ImapFormatFailure records
// "imap_read_raw_fallback" (the stage reached as failure type) and tries the
// whole download once more on a one-shot session "read_raw_fallback", size
// check if unknown; when that fails with ImapFormatFailure too,
// "imap_read_raw_format_stage" is recorded. "Size check if unknown" runs
// the check only while no attempt of the same download has learnt the size.
//
// On Yahoo and Google the pooled session keeps its selected folder between
// reads, so consecutive reads in one folder send no SELECT.
//
// Single-threaded, like the gateway, which owns the read path.

#include "domain/client_account.h"
#include "domain/mail_item.h"
#include "mail/gateway/download_steps.h"
#include "mail/gateway/message_metadata.h"
#include "mail/gateway/shared_body_reads.h"
#include "mail/graph/graph_mail_reader.h"

#include <QCoroTask>

#include <optional>

namespace veltrano::gateway {

class MailGateway;

class MessageReadPath {
public:
    // Largest remembered RFC822 size that is read ahead.
    static constexpr qint64 kMaxPrefetchBytes = 1'048'576;

    // All three must outlive the read path.
    MessageReadPath(MailGateway &gateway, graph::GraphMailReader &graphReader, const MessageMetadataCache &metadata);

    // The item with its body. An IMAP item whose body is loaded comes back
    // unchanged without network use.
    QCoro::Task<MailItem> read(ClientAccount account, MailItem item);

    // Reading ahead, for Yahoo accounts only: nothing for other accounts;
    // the item unchanged when its body is loaded; the read when the header
    // listing remembered the message's size at 0 to kMaxPrefetchBytes;
    // otherwise nothing, and nothing is sent.
    QCoro::Task<std::optional<MailItem>> prefetchBody(ClientAccount account, MailItem item);

    // The item downloaded whole again, attachments with their bytes within
    // the item limits; never shared with other readers.
    QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem item);

private:
    enum class Form { Whole, PartWise };
    struct Attempt {
        QString operation;
        bool pooled = false;
        bool probe = false; // NOOP before the body (pooled only)
        Form form = Form::Whole;
        bool alwaysCheckSize = false; // else only while the size is unknown
    };
    struct Route {
        Attempt first;
        std::optional<Attempt> retry;
        bool rawFallback = false;
    };

    static Route _route(const ClientAccount &account, bool prefetch, bool includeAttachments);
    static QString _key(const ClientAccount &account, const MailItem &item);

    QCoro::Task<MailItem> _readBody(ClientAccount account, MailItem item, bool prefetch);
    QCoro::Task<MailItem> _downloadBody(ClientAccount account, MailItem item, bool prefetch, bool includeAttachments);
    QCoro::Task<MailItem> _run(const ClientAccount &account, const MailItem &item, const Attempt &attempt,
                               DownloadProgress &progress);

    MailGateway &_gateway;
    graph::GraphMailReader &_graphReader;
    const MessageMetadataCache &_metadata;
    SharedBodyReads _bodyReads;
};

} // namespace veltrano::gateway
