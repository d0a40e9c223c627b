/*
 * Fetches a whole message over an open IMAP session, then parses it, decodes its plain and HTML
 * text, prepares the body and builds the MailItem. The parse, the decoding, the preparation and
 * the build each run on a worker. Each stage is announced through download.reach before its work
 * starts, so a failure belongs to the last stage reached. A text part that strict decoding refuses
 * is read again leniently and logged. Such a lenient reading decides whether finding no text at
 * all is an error.
 */
#include "mail/gateway/whole_message_download.h"

#include "core/async/worker.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/content/inline_image_ids.h"
#include "mail/gateway/imap_operation_failure.h"
#include "mail/mime/message_body_preparation.h"
#include "mail/mime/mime_mail_item.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/text_part_recovery.h"

#include <memory>

namespace veltrano::gateway {

namespace {

using Message = std::shared_ptr<const mime::MimeMessage>;

// The worker steps. A parsed message passes from one worker to the next and
// is never used by two threads at once.

Message parseMessage(QByteArray raw) { return std::make_shared<const mime::MimeMessage>(mime::MimeMessage::parse(raw)); }

struct TextReading {
    std::optional<QString> text;
    bool lenient = false; // the library refused the part; read leniently
};

// Strict decoding comes first. Only a FormatError switches to recovery, which may still yield no
// text. The flag lets the caller log the fallback even when recovery finds nothing.
TextReading readText(Message message, QString subtype)
{
    try {
        return {message->decodeTextPart(subtype), false};
    } catch (const FormatError &) {
        return {mime::recoverMalformedTextPart(*message, subtype), true};
    }
}

struct ItemInput {
    Message message;
    mime::ImapMessageState state;
    mime::MailItemSource source;
    std::optional<QString> html;
};

// The inline image ids come from the decoded HTML, not from the MIME tree, so the item records
// which parts that HTML actually references.
MailItem buildItem(ItemInput input)
{
    input.source.inlineImageIds = content::referencedInlineImageIds(input.html);
    return mime::mailItem(*input.message, input.state, input.source);
}

} // namespace

QCoro::Task<MailItem> downloadWholeMessage(imap::ImapSession &session, MessageDownload download, QString host)
{
    // The UID is read once and used by the size check, the fetch and the answer lookup.
    const quint32 uid = messageUid(download.item);
    download.reach("raw_select");
    auto selecting = selectMessageFolder(session, download);
    co_await std::move(selecting);
    // The size check runs only when the download asks for it, and it reports through the
    // download's progress.
    if (download.checkSize) {
        download.reach("raw_size");
        auto checking = checkSize(session, uid, *download.progress);
        co_await std::move(checking);
    }

    download.reach("raw_fetch");
    imap::FetchRequest request;
    request.uid = true;
    request.flags = true;
    // An empty section name asks for the whole message. The answer is then looked up under the
    // same empty name.
    request.section(QByteArray());
    auto fetching = session.fetch(imap::SequenceSet::single(uid), request, true);
    const QList<imap::FetchRecord> answer = co_await std::move(fetching);
    // A missing record, a missing section or a section without bytes all end as the message being
    // gone.
    const imap::FetchRecord *record = onlyRecordFor(answer, uid);
    const imap::FetchSection *content = record ? record->section("") : nullptr;
    if (!content || !content->bytes)
        throw messageGone();
    // A record without flags is treated as having none, not as a failure.
    const mime::ImapMessageState state{record->uid, record->flags.value_or(QStringList())};
    auto parsing = async::runOnWorker(&parseMessage, *content->bytes);
    const Message message = co_await std::move(parsing);

    bool lenient = false;
    // Index 0 holds the plain text and index 1 the HTML, in the order of the parts table below.
    std::optional<QString> texts[2];
    const struct {
        const char *stage;
        const char16_t *subtype;
        const char *name;
    } parts[] = {{"raw_decode_plain", u"plain", "plain"}, {"raw_decode_html", u"html", "html"}};
    for (int i = 0; i < 2; ++i) {
        download.reach(parts[i].stage);
        auto reading = async::runOnWorker(&readText, message, QString::fromUtf16(parts[i].subtype));
        TextReading read = co_await std::move(reading);
        // The event's outcome joins the part name and the result: an HTML part whose recovery
        // found nothing gives "html_unavailable".
        if (read.lenient) {
            lenient = true;
            const QString outcome = QLatin1String(parts[i].name)
                + (read.text ? QLatin1String("_recovered") : QLatin1String("_unavailable"));
            DiagnosticLog::record(QStringLiteral("imap_read_text_decode_failure"),
                                  {.providerHost = host, .failureType = outcome});
        }
        texts[i] = std::move(read.text);
    }
    const std::optional<QString> &plain = texts[0];
    const std::optional<QString> &html = texts[1];
    // When both parts decode strictly to nothing, the download goes on with no text. It fails only
    // when a lenient reading happened and no text came out. If plain is refused and recovered
    // while HTML decodes strictly, the recovery event is logged and the download continues.
    if (lenient) {
        if (!plain && !html)
            throw ImapFormatFailure();
        DiagnosticLog::record(QStringLiteral("imap_read_alternate_text_recovered"), {.providerHost = host});
    }

    download.reach("raw_prepare");
    // The HTML is passed first and the plain text second.
    auto preparing = mime::parseMessageBodyInWorker({html, plain});
    const mime::ParsedMessageBody prepared = co_await std::move(preparing);

    download.reach("raw_item");
    mime::MailItemSource source;
    source.folder = download.item.folder();
    source.uidValidity = download.item.validity();
    source.bodyLoaded = true;
    source.parsedBody = prepared.body;
    source.parsedFormattedBody = prepared.formattedBody;
    // The HTML travels beside the moved source because buildItem derives the inline image ids from
    // it.
    auto building = async::runOnWorker(&buildItem, ItemInput{message, state, std::move(source), html});
    co_return co_await std::move(building);
}

} // namespace veltrano::gateway
