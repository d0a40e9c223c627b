/*
 * Downloads one message's text body part by part. The body structure comes from the metadata cache
 * when it is usable, and from a FETCH otherwise. The attachment list and the readable part are
 * taken from that structure, and the part's section is fetched and decoded on a worker. The inline
 * pictures the HTML names are then fetched together and decoded on a worker. Body preparation runs
 * last, and the listed item is copied with the body, the attachments and the \Seen and \Flagged
 * flags. Each stage is announced through download.reach before its work starts.
 */
#include "mail/gateway/part_wise_download.h"

#include "core/async/worker.h"
#include "mail/content/inline_image_ids.h"
#include "mail/gateway/body_structure_plan.h"
#include "mail/gateway/imap_operation_failure.h"
#include "mail/mime/message_body_preparation.h"
#include "mail/mime/mime_codecs.h"

namespace veltrano::gateway {

namespace {

// The readable part's content and what decodes it.
struct TextInput {
    QByteArray content;
    QString encoding;
    std::optional<QString> charset;
    // Chooses which field of DecodedText gets the text, and whether inline image ids are collected
    // from it.
    bool html = false;
};

// decodeText fills only one of texts.html or texts.plain, and fills referencedPictures only for
// HTML; referencedPictures then feeds inlinePicturesToFetch.
struct DecodedText {
    mime::MessageBodyTexts texts;
    QStringList referencedPictures;
};

// Runs on a worker and takes its input by value, so the moved bytes belong to this call. A
// FormatError thrown here reaches the handler in downloadTextParts.
DecodedText decodeText(TextInput input)
{
    DecodedText out;
    QString text = mime::decodePartText(input.content, input.encoding, input.charset);
    if (input.html) {
        out.texts.html = std::move(text);
        out.referencedPictures = content::referencedInlineImageIds(out.texts.html);
    } else {
        out.texts.plain = std::move(text);
    }
    return out;
}

// Before decodePictures, content holds the raw section bytes and encoding names their transfer
// encoding. Afterwards, content holds the decoded bytes and encoding is empty.
struct FetchedPicture {
    QString contentId;
    QByteArray content;
    QString encoding;
};

// The pictures whose content decodes to 1 to kMaxInlinePictureBytes bytes.
QList<FetchedPicture> decodePictures(QList<FetchedPicture> pictures)
{
    QList<FetchedPicture> out;
    for (FetchedPicture &picture : pictures) {
        std::optional<QByteArray> bytes = mime::decodeTransferEncoding(picture.content, picture.encoding);
        // A failed decode, an empty result or one over the budget drops only that picture, and its
        // attachment keeps no bytes.
        if (!bytes || bytes->isEmpty() || bytes->size() > kMaxInlinePictureBytes)
            continue;
        out.append({picture.contentId, std::move(*bytes), {}});
    }
    return out;
}

std::optional<QString> charsetOf(const imap::BodyPart &part)
{
    const QString charset = part.parameter(u"charset");
    // An absent or empty charset parameter gives nullopt rather than an empty charset string.
    return charset.isEmpty() ? std::nullopt : std::optional<QString>(charset);
}

// Always asks for UID, flags and body structure, and asks for RFC822.SIZE only when withSize is
// set. The flags returned here later give the read and starred state.
QCoro::Task<imap::FetchRecord> fetchStructure(imap::ImapSession &session, quint32 uid, bool withSize)
{
    imap::FetchRequest request;
    request.uid = true;
    request.flags = true;
    request.rfc822Size = withSize;
    request.bodyStructure = true;
    auto fetching = session.fetch(imap::SequenceSet::single(uid), request, true);
    const QList<imap::FetchRecord> answer = co_await std::move(fetching);
    const imap::FetchRecord *record = onlyRecordFor(answer, uid);
    if (!record || !record->bodyStructure)
        throw messageGone();
    co_return *record;
}

// The one message's content at `section` (empty for NIL).
QCoro::Task<QByteArray> fetchSection(imap::ImapSession &session, quint32 uid, QByteArray section)
{
    imap::FetchRequest request;
    request.uid = true;
    request.section(section);
    auto fetching = session.fetch(imap::SequenceSet::single(uid), request, true);
    const QList<imap::FetchRecord> answer = co_await std::move(fetching);
    const imap::FetchRecord *record = onlyRecordFor(answer, uid);
    const imap::FetchSection *content = record ? record->section(section) : nullptr;
    if (!content)
        throw messageGone();
    // A section that is present but NIL yields an empty array. Only a missing section throws.
    co_return content->bytes.value_or(QByteArray());
}

// The pictures' contents from one FETCH; nothing at all on any trouble.
QCoro::Task<QList<FetchedPicture>> fetchPictures(imap::ImapSession &session, quint32 uid,
                                                 const QList<InlinePicture> &pictures)
{
    QList<FetchedPicture> out;
    try {
        imap::FetchRequest request;
        request.uid = true;
        for (const InlinePicture &picture : pictures)
            request.section(picture.section.toLatin1());
        auto fetching = session.fetch(imap::SequenceSet::single(uid), request, true);
        const QList<imap::FetchRecord> answer = co_await std::move(fetching);
        const imap::FetchRecord *record = onlyRecordFor(answer, uid);
        if (!record)
            co_return out;
        for (const InlinePicture &picture : pictures) {
            const imap::FetchSection *content = record->section(picture.section.toLatin1());
            // Absent or NIL sections are skipped one by one, and the other pictures still come
            // back.
            if (content && content->bytes)
                out.append({picture.contentId, *content->bytes, picture.encoding});
        }
    } catch (...) {
        // Pictures are an extra: the message opens without them.
        out.clear();
    }
    co_return out;
}

} // namespace

QCoro::Task<MailItem> downloadTextParts(imap::ImapSession &session, MessageDownload download,
                                        const MessageMetadataCache &metadata, QString metadataKey)
{
    const quint32 uid = messageUid(download.item);
    download.reach("part_select");
    auto selecting = selectMessageFolder(session, download);
    co_await std::move(selecting);

    // The cache is consulted only with checkSize. Without it, the structure is always fetched and
    // the size is never requested.
    const imap::FetchRecord *remembered = download.checkSize ? metadata.find(metadataKey) : nullptr;
    imap::FetchRecord working;
    // A cached entry is used only if it has both a structure and a size. If either is missing, the
    // entry is ignored and the fetch asks for the size too.
    if (remembered && remembered->bodyStructure && remembered->rfc822Size) {
        working = *remembered;
        validateSize(working.rfc822Size, *download.progress);
    } else {
        download.reach("part_structure");
        auto fetching = fetchStructure(session, uid, download.checkSize);
        working = co_await std::move(fetching);
        // Without checkSize no size was asked for, so none is validated.
        if (download.checkSize)
            validateSize(working.rfc822Size, *download.progress);
    }
    // Shared, so the structure stays valid whatever happens to the metadata.
    const std::shared_ptr<const imap::BodyPart> structure = working.bodyStructure;
    const imap::BodyPart &root = *structure;

    download.reach("part_attachments");
    StructureAttachments attachments = structureAttachments(root);
    // May be null. Then no text is fetched, decoded stays empty, and preparation receives empty
    // texts.
    const imap::BodyPart *readable = readablePart(root);

    DecodedText decoded;
    if (readable) {
        // The comparison is by address. When the readable part is the root itself, the message is
        // single-part, and its text is fetched as the TEXT section rather than a numbered part.
        const bool singlePart = readable == &root;
        // A nested part without a section number cannot be addressed in a FETCH.
        if (!singlePart && readable->section.isEmpty())
            throw MailFailure(QStringLiteral("This message body could not be downloaded."));
        download.reach("part_text_fetch");
        const QByteArray section = singlePart ? QByteArrayLiteral("TEXT") : readable->section.toLatin1();
        QByteArray content;
        // For a single part, a MailFailure (message gone) passes through unchanged, and any other
        // error becomes the could-not-be-downloaded failure. In a multipart message the fetch's
        // errors propagate as they are.
        if (singlePart) {
            std::optional<QByteArray> fetched;
            try {
                auto fetching = fetchSection(session, uid, section);
                fetched = co_await std::move(fetching);
            } catch (const MailFailure &) {
                throw; // the message is gone
            } catch (...) {
                fetched.reset();
            }
            if (!fetched)
                throw MailFailure(QStringLiteral("This message text could not be downloaded."));
            content = std::move(*fetched);
        } else {
            auto fetching = fetchSection(session, uid, section);
            content = co_await std::move(fetching);
        }
        download.reach("part_text_decode");
        // The content is moved into the input so the worker owns the bytes. The subtype must equal
        // "html" exactly, case included.
        TextInput input{std::move(content), readable->encoding, charsetOf(*readable),
                        readable->subtype == QLatin1String("html")};
        try {
            auto decoding = async::runOnWorker(&decodeText, std::move(input));
            decoded = co_await std::move(decoding);
        } catch (const FormatError &) {
            // A single part's FormatError is turned into ImapFormatFailure, while a multipart's
            // FormatError is rethrown unchanged.
            if (singlePart)
                throw ImapFormatFailure();
            throw;
        }
    }

    const QList<InlinePicture> pictures =
        inlinePicturesToFetch(root, decoded.referencedPictures, attachments.list);
    if (!pictures.isEmpty()) {
        download.reach("part_inline_images");
        auto fetching = fetchPictures(session, uid, pictures);
        QList<FetchedPicture> fetched = co_await std::move(fetching);
        // fetchPictures has already swallowed fetch failures, so a list emptied there simply
        // leaves every picture without bytes.
        auto decoding = async::runOnWorker(&decodePictures, std::move(fetched));
        const QList<FetchedPicture> usable = co_await std::move(decoding);
        // Bytes are attached by contentId into the list that is later handed to the item.
        for (const FetchedPicture &picture : usable)
            attachPictureBytes(attachments.list, picture.contentId, picture.content);
    }

    download.reach("part_prepare");
    std::optional<mime::ParsedMessageBody> prepared;
    // Any exception from preparation, not only a format error, ends in the same display failure.
    try {
        auto preparing = mime::parseMessageBodyInWorker(decoded.texts);
        prepared = co_await std::move(preparing);
    } catch (...) {
        prepared.reset();
    }
    if (!prepared)
        throw MailFailure(QStringLiteral("This message could not be prepared for display."));

    download.reach("part_item");
    MailItem::Changes changes;
    changes.body = prepared->body;
    changes.formattedBody = prepared->formattedBody;
    changes.bodyLoaded = true;
    changes.attachments = std::move(attachments.list);
    changes.attachmentsTruncated = attachments.truncated;
    // The flags come from whichever record supplied the structure, so cached flags are as old as
    // that cache entry.
    changes.read = working.hasFlag(u"\\Seen");
    changes.starred = working.hasFlag(u"\\Flagged");
    co_return download.item.copyWith(changes);
}

} // namespace veltrano::gateway
