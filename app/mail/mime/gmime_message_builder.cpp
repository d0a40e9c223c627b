// Qt-free: see gmime_message.h.
#include "mail/mime/gmime_message_builder.h"

#include "mail/mime/gmime_codecs.h"

#include <gmime/gmime.h>

#include <memory>

namespace veltrano::mime::gmime {
namespace {

// A unique_ptr deleter that drops one GObject reference and tolerates null.
template <typename T> struct Unref {
    void operator()(T *object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <typename T> using Owned = std::unique_ptr<T, Unref<T>>;

void addMailboxes(GMimeMessage *message, GMimeAddressType type, const std::vector<std::string> &addresses)
{
    // Each address is added with no display name, as the caller wrote it.
    for (const std::string &address : addresses)
        g_mime_message_add_mailbox(message, type, nullptr, address.c_str());
}

// The stream is a copy: GMime may read it after the caller's data is gone.
GMimeDataWrapper *contentOf(const std::string &bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    // The default encoding marks the bytes as not yet encoded; the part's own content encoding,
    // set later, decides how they are written.
    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    // The wrapper keeps the stream in use, so only the local reference is dropped.
    g_object_unref(stream);
    return wrapper;
}

// The caller's quotedPrintableBody flag picks the encoding; with 7bit, nothing here checks the
// text actually fits.
GMimePart *textPart(const BuiltMessage &from)
{
    GMimePart *part = GMIME_PART(g_mime_text_part_new_with_subtype("plain"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
    GMimeDataWrapper *content = contentOf(from.body);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_mime_part_set_content_encoding(part, from.quotedPrintableBody ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                                                                    : GMIME_CONTENT_ENCODING_7BIT);
    return part;
}

GMimePart *filePart(const BuiltFile &file)
{
    GMimePart *part = g_mime_part_new_with_type("application", "octet-stream");
    // The file name goes both into the Content-Type name and the disposition filename. The size
    // parameter is the byte count in decimal, so a 1536-byte file gets size=1536.
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", file.name.c_str());
    GMimeContentDisposition *disposition = g_mime_content_disposition_new();
    g_mime_content_disposition_set_disposition(disposition, GMIME_DISPOSITION_ATTACHMENT);
    g_mime_content_disposition_set_parameter(disposition, "filename", file.name.c_str());
    g_mime_content_disposition_set_parameter(disposition, "size", std::to_string(file.bytes.size()).c_str());
    g_mime_object_set_content_disposition(GMIME_OBJECT(part), disposition);
    g_object_unref(disposition);
    GMimeDataWrapper *content = contentOf(file.bytes);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// A message with its From, recipients, Date, Message-Id and Subject set, in
// that order.
Owned<GMimeMessage> messageWithHeaders(const std::string &fromName, const std::string &fromAddress,
                                       const std::vector<std::string> &to, const std::vector<std::string> &cc,
                                       const std::vector<std::string> &bcc, const std::string &subject,
                                       std::int64_t dateUnixSeconds, const std::string &messageIdDomain)
{
    Owned<GMimeMessage> message(g_mime_message_new(FALSE));
    // An empty display name is passed as null, so no empty quoted name is written.
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, fromName.empty() ? nullptr : fromName.c_str(),
                               fromAddress.c_str());
    addMailboxes(message.get(), GMIME_ADDRESS_TYPE_TO, to);
    addMailboxes(message.get(), GMIME_ADDRESS_TYPE_CC, cc);
    addMailboxes(message.get(), GMIME_ADDRESS_TYPE_BCC, bcc);
    GDateTime *date = g_date_time_new_from_unix_utc(dateUnixSeconds);
    g_mime_message_set_date(message.get(), date);
    g_date_time_unref(date);
    // GMime allocates the generated id, so it is freed with g_free once set.
    char *messageId = g_mime_utils_generate_message_id(messageIdDomain.c_str());
    g_mime_message_set_message_id(message.get(), messageId);
    g_free(messageId);
    // Subject, marked as UTF-8 so GMime can write RFC 2047 encoded words where the text needs
    // them.
    g_mime_message_set_subject(message.get(), subject.c_str(), "utf-8");
    return message;
}

std::string rendered(GMimeMessage *message)
{
    GMimeFormatOptions *options = g_mime_format_options_new();
    // The DOS newline format writes CR LF line ends whatever the input's line ends are.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    Owned<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message), options, out.get());
    g_mime_format_options_free(options);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

// text/<subtype>; charset=utf-8 in the best encoding for a 7-bit channel.
GMimePart *sevenBitTextPart(const char *subtype, const std::string &text)
{
    GMimePart *part = GMIME_PART(g_mime_text_part_new_with_subtype(subtype));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
    GMimeDataWrapper *content = contentOf(text);
    g_mime_part_set_content(part, content);
    g_object_unref(content);
    // The encoding is picked after the content is set, because GMime chooses it by scanning that
    // content.
    g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
    return part;
}

// The text, or the alternative of text and HTML.
GMimeObject *textBody(const OutgoingMessage &from)
{
    GMimePart *plain = sevenBitTextPart("plain", from.plainText);
    if (!from.hasHtml)
        return GMIME_OBJECT(plain);
    GMimeMultipart *alternative = g_mime_multipart_new_with_subtype("alternative");
    g_mime_multipart_add(alternative, GMIME_OBJECT(plain));
    g_object_unref(plain);
    Owned<GMimePart> html(sevenBitTextPart("html", from.htmlText));
    g_mime_multipart_add(alternative, GMIME_OBJECT(html.get()));
    return GMIME_OBJECT(alternative);
}

} // namespace

std::string buildMixedMessage(const BuiltMessage &from)
{
    ensureInitialised();
    Owned<GMimeMessage> message = messageWithHeaders(from.fromName, from.fromAddress, from.to, from.cc, from.bcc,
                                                     from.subject, from.dateUnixSeconds, from.messageIdDomain);

    // The text part always comes first, then one part per file, in the order of from.files.
    Owned<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    Owned<GMimePart> text(textPart(from));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    for (const BuiltFile &file : from.files) {
        Owned<GMimePart> part(filePart(file));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    // Extra headers are appended after the body is set, so they are written after Content-Type.
    for (const auto &[name, value] : from.extraHeaders)
        g_mime_object_append_header(GMIME_OBJECT(message.get()), name.c_str(), value.c_str(), nullptr);
    return rendered(message.get());
}

RenderedOutgoingMessage buildOutgoingMessage(const OutgoingMessage &from)
{
    ensureInitialised();
    // Bcc is added only for the sender's copy, after the recipients' render.
    Owned<GMimeMessage> message = messageWithHeaders(from.fromName, from.fromAddress, from.to, from.cc, {},
                                                     from.subject, from.dateUnixSeconds, from.messageIdDomain);
    Owned<GMimeObject> text(textBody(from));
    if (from.files.empty()) {
        // Without files, the text or alternative body is the whole body, with no mixed wrapper.
        g_mime_message_set_mime_part(message.get(), text.get());
    } else {
        Owned<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), text.get());
        for (const BuiltFile &file : from.files) {
            Owned<GMimePart> part(filePart(file));
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }
    if (!from.inReplyTo.empty())
        g_mime_object_append_header(GMIME_OBJECT(message.get()), "In-Reply-To", from.inReplyTo.c_str(), nullptr);
    if (!from.references.empty()) {
        std::string references;
        for (const std::string &id : from.references)
            references += (references.empty() ? "" : " ") + id;
        g_mime_object_append_header(GMIME_OBJECT(message.get()), "References", references.c_str(), nullptr);
    }
    RenderedOutgoingMessage out;
    // Both renders come from the same message object, so Date and Message-Id match; Bcc is added
    // only after the first render.
    out.withoutBcc = rendered(message.get());
    if (from.bcc.empty()) {
        // With no Bcc addresses, the sender's copy is the recipients' copy.
        out.withBcc = out.withoutBcc;
        return out;
    }
    addMailboxes(message.get(), GMIME_ADDRESS_TYPE_BCC, from.bcc);
    out.withBcc = rendered(message.get());
    return out;
}

} // namespace veltrano::mime::gmime
