/*
 * Builds the header FETCH request and turns its answers into body-less MailItems.
 * headerFetchRequest names the header section. headerItem looks that section up in a record,
 * parses it as a MIME message and maps it, and headerItems runs this conversion on a worker.
 * fetchHeadersByUid chains a UID FETCH with that conversion. A single shared section value is used
 * both to request the section and to find it in each record.
 */
#include "mail/gateway/header_items.h"

#include "core/async/worker.h"
#include "core/errors.h"
#include "mail/mime/mime_mail_item.h"
#include "mail/mime/mime_message.h"

#include <algorithm>

namespace veltrano::gateway {

namespace {

const QByteArray &headerSection()
{
    // Built once on first use and returned by reference, so the request and every later lookup use
    // identical section bytes.
    static const QByteArray section = imap::FetchRequest::headerFields(
        {"FROM", "TO", "CC", "REPLY-TO", "MESSAGE-ID", "REFERENCES", "IN-REPLY-TO", "SUBJECT", "DATE"});
    return section;
}

// The header block as a message without body. A block that is not one (or
// is missing) reads as a message without any header, which gives every
// field its replacement value.
mime::MimeMessage headerMessage(const QByteArray &block)
{
    try {
        return mime::MimeMessage::parse(block);
    } catch (const FormatError &) {
        // This block parses as a message with no header fields, so mailItem falls back to its
        // replacement values instead of failing.
        static const QByteArray withoutHeaders = QByteArrayLiteral("MIME-Version: 1.0\r\n\r\n");
        return mime::MimeMessage::parse(withoutHeaders);
    }
}

QList<MailItem> convert(const QList<imap::FetchRecord> &records, const QString &folder, qint64 uidValidity)
{
    QList<MailItem> items;
    items.reserve(records.size());
    for (const imap::FetchRecord &record : records) {
        // Records without a UID are skipped here because headerItem refuses them; for example,
        // three records of which one lacks a UID give two items.
        if (record.uid)
            items.append(headerItem(record, folder, uidValidity));
    }
    return items;
}

} // namespace

imap::FetchRequest headerFetchRequest(bool sizeAndStructure)
{
    imap::FetchRequest request;
    request.uid = true;
    request.flags = true;
    request.rfc822Size = sizeAndStructure;
    request.bodyStructure = sizeAndStructure;
    request.section(headerSection());
    return request;
}

MailItem headerItem(const imap::FetchRecord &record, const QString &folder, qint64 uidValidity)
{
    const imap::FetchSection *section = record.section(headerSection());
    // A section that is missing, or present without bytes, becomes an empty block, which
    // headerMessage then turns into the headerless message.
    const QByteArray block = section && section->bytes ? *section->bytes : QByteArray();
    // Missing flags count as an empty flag list rather than an error.
    const mime::ImapMessageState state{record.uid ? std::optional<qint64>(*record.uid) : std::nullopt,
                                       record.flags.value_or(QStringList())};
    mime::MailItemSource source;
    source.folder = folder;
    source.uidValidity = uidValidity;
    return mime::mailItem(headerMessage(block), state, source);
}

QCoro::Task<QList<MailItem>> headerItems(QList<imap::FetchRecord> records, QString folder, qint64 uidValidity)
{
    // The records are moved to a worker, so parsing many header blocks does not hold up the
    // calling thread.
    auto converting = async::runOnWorker(convert, std::move(records), std::move(folder), uidValidity);
    co_return co_await std::move(converting);
}

QCoro::Task<QList<MailItem>> fetchHeadersByUid(imap::ImapSession &session, QList<quint32> uids, QString folder,
                                               qint64 uidValidity)
{
    const imap::SequenceSet set = imap::SequenceSet::fromNumbers(uids);
    auto fetching = session.fetch(set, headerFetchRequest(), true);
    // The session keeps only answers for UIDs in the set.
    QList<imap::FetchRecord> records = co_await std::move(fetching);
    auto converting = headerItems(std::move(records), std::move(folder), uidValidity);
    co_return co_await std::move(converting);
}

void sortNewestUidFirst(QList<MailItem> &items)
{
    // Stable, so items with equal UIDs keep their incoming order; UIDs 3, 9, 5 come out as 9, 5,
    // 3.
    std::stable_sort(items.begin(), items.end(), [](const MailItem &a, const MailItem &b) { return a.uid() > b.uid(); });
}

} // namespace veltrano::gateway
