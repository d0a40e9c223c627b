// Qt-free: see gmime_message.h.
#include "mail/mime/gmime_message.h"

#include "mail/mime/gmime_codecs.h"

#include <gmime/gmime.h>

#include <algorithm>

namespace veltrano::mime::gmime {
namespace {

// Turns a C string that may be null into an optional copy.
std::optional<std::string> text(const char *value)
{
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// Nothing when the object has no header list or no header of that name.
std::optional<std::string> rawHeaderOf(GMimeObject *object, const char *name)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    if (headers == nullptr)
        return std::nullopt;
    GMimeHeader *header = g_mime_header_list_get_header(headers, name);
    if (header == nullptr)
        return std::nullopt;
    return text(g_mime_header_get_raw_value(header));
}

// Reads what a memory stream collected.
std::string streamBytes(GMimeStream *stream)
{
    // A stream with no byte array reads as empty.
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(bytes->data), bytes->len);
}

// Owns one memory stream reference and drops it on destruction; copying is deleted so the
// reference is never dropped twice.
class MemoryStream {
public:
    MemoryStream() : _stream(g_mime_stream_mem_new()) {}
    ~MemoryStream() { g_object_unref(_stream); }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;
    GMimeStream *get() const { return _stream; }
    std::string bytes() const { return streamBytes(_stream); }

private:
    GMimeStream *_stream;
};

// Type and subtype are lower-cased and become empty when GMime has no content type. The charset is
// kept as written, and the disposition is trimmed and lower-cased.
Part describe(GMimeObject *object)
{
    Part part;
    if (GMimeContentType *type = g_mime_object_get_content_type(object)) {
        part.type = asciiLower(text(g_mime_content_type_get_media_type(type)).value_or(std::string()));
        part.subtype = asciiLower(text(g_mime_content_type_get_media_subtype(type)).value_or(std::string()));
        part.charset = text(g_mime_content_type_get_parameter(type, "charset"));
    }
    if (GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object)) {
        if (const char *value = g_mime_content_disposition_get_disposition(disposition))
            part.disposition = asciiLower(asciiTrimmed(value));
    }
    // File names are read from the raw values (mime_parameters.h): GMime's
    // parameter decoding cuts some names.
    part.contentType = rawHeaderOf(object, "Content-Type");
    part.dispositionHeader = rawHeaderOf(object, "Content-Disposition");
    part.contentId = rawHeaderOf(object, "Content-Id");
    part.transferEncoding = rawHeaderOf(object, "Content-Transfer-Encoding");
    part.multipart = GMIME_IS_MULTIPART(object);
    part.encapsulated = GMIME_IS_MESSAGE_PART(object);
    // For a leaf, the content counts when it has a data wrapper; for an encapsulated message, when
    // it has an inner message. A multipart's hasContent stays false.
    if (GMIME_IS_PART(object))
        part.hasContent = g_mime_part_get_content(GMIME_PART(object)) != nullptr;
    else if (part.encapsulated)
        part.hasContent = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)) != nullptr;
    return part;
}

} // namespace

// Holds the one reference to the message; every pointer in parts is borrowed from it and stays
// valid only while State lives.
struct Message::State {
    GMimeMessage *message = nullptr;
    std::vector<GMimeObject *> parts; // borrowed from message

    ~State()
    {
        if (message != nullptr)
            g_object_unref(message);
    }
};

Message::Message(std::unique_ptr<State> state) : _state(std::move(state)) {}

Message::~Message() = default;

std::unique_ptr<Message> Message::parse(std::string_view raw, std::size_t maxParts)
{
    ensureInitialised();
    auto state = std::make_unique<State>();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    // The parser keeps the stream in use after this point, so only the local reference is dropped
    // here.
    g_object_unref(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    state->message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    // Nothing when GMime builds no message from the bytes.
    if (state->message == nullptr)
        return nullptr;

    std::unique_ptr<Message> message(new Message(std::move(state)));
    // Pre-order, depth first, without recursion: GMime nests up to its own
    // depth limit, and our stack stays flat whatever it allows.
    std::vector<GMimeObject *> pending;
    // A message without a body part yields an empty part list.
    if (GMimeObject *root = g_mime_message_get_mime_part(message->_state->message))
        pending.push_back(root);
    while (!pending.empty()) {
        // At most maxParts parts are recorded; with maxParts 0 the message still parses with no
        // parts.
        if (message->_parts.size() >= maxParts)
            break;
        GMimeObject *object = pending.back();
        pending.pop_back();
        // _state->parts and _parts grow together, so one index names the same part in both;
        // rawContent and decodedContent rely on this.
        message->_state->parts.push_back(object);
        message->_parts.push_back(describe(object));
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            // Children are pushed last to first so that the first child is popped next. For a
            // multipart with children A and B, B is pushed, then A, and A is walked before B.
            // Encapsulated messages push nothing.
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
                pending.push_back(g_mime_multipart_get_part(multipart, i));
        }
    }
    return message;
}

std::optional<std::string> Message::rawHeader(const char *name) const
{
    return rawHeaderOf(GMIME_OBJECT(_state->message), name);
}

std::vector<HeaderField> Message::headers(std::size_t limit, bool &truncated) const
{
    std::vector<HeaderField> out;
    truncated = false;
    // GMime files the top-level Content-* headers under the body part, not
    // under the message: both lists together are the header block.
    GMimeObject *holders[] = {GMIME_OBJECT(_state->message), g_mime_message_get_mime_part(_state->message)};
    for (GMimeObject *holder : holders) {
        GMimeHeaderList *list = holder == nullptr ? nullptr : g_mime_object_get_header_list(holder);
        if (list == nullptr)
            continue;
        const int count = g_mime_header_list_get_count(list);
        for (int i = 0; i < count; ++i) {
            // The check comes before each push, so truncated is set only when a header is actually
            // left out. With limit 2 and exactly two headers in total it stays false; with a third
            // one anywhere it becomes true.
            if (out.size() >= limit) {
                truncated = true;
                return out;
            }
            GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
            out.push_back(HeaderField{text(g_mime_header_get_name(header)).value_or(std::string()),
                                      text(g_mime_header_get_raw_value(header)).value_or(std::string())});
        }
    }
    return out;
}

std::vector<std::string> Message::rawHeaders(const char *name) const
{
    std::vector<std::string> out;
    // Only the message's own list is searched, not the Content-* headers kept with the body part.
    // Names compare ASCII case-insensitively.
    GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(_state->message));
    const int count = list == nullptr ? 0 : g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
        const char *headerName = g_mime_header_get_name(header);
        if (headerName != nullptr && g_ascii_strcasecmp(headerName, name) == 0)
            out.push_back(text(g_mime_header_get_raw_value(header)).value_or(std::string()));
    }
    return out;
}

std::optional<std::int64_t> Message::date() const
{
    GDateTime *date = g_mime_message_get_date(_state->message);
    if (date == nullptr)
        return std::nullopt;
    return std::int64_t(g_date_time_to_unix(date));
}

std::vector<Address> parseAddressList(std::string_view value, std::size_t limit)
{
    ensureInitialised();
    const std::string input(value); // GMime wants a terminated string
    InternetAddressList *parsed = internet_address_list_parse(nullptr, input.c_str());
    if (parsed == nullptr)
        return {};
    std::vector<Address> out;
    std::vector<std::pair<InternetAddressList *, int>> pending;
    pending.emplace_back(parsed, 0);
    // Groups hold mailboxes (RFC 5322 3.4); GMime parses no group inside a
    // group, but the walk does not rely on that.
    while (!pending.empty() && out.size() < limit) {
        auto &[list, next] = pending.back();
        if (next >= internet_address_list_length(list)) {
            pending.pop_back();
            continue;
        }
        // next is advanced before any push, since emplace_back may move the elements and
        // invalidate list and next.
        InternetAddress *address = internet_address_list_get_address(list, next++);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // The top list plus up to three levels of groups are entered; members of groups nested
            // deeper are skipped.
            if (pending.size() < 4)
                pending.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), 0);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char *email = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            out.push_back(Address{text(internet_address_get_name(address)).value_or(std::string()),
                                  text(email).value_or(std::string())});
        }
    }
    // The group member lists belong to parsed, so this one unref frees the whole tree.
    g_object_unref(parsed);
    return out;
}

std::string Message::rawContent(std::size_t index) const
{
    // An out-of-range index throws std::out_of_range. A multipart matches neither branch and gives
    // an empty string.
    GMimeObject *object = _state->parts.at(index);
    MemoryStream out;
    if (GMIME_IS_PART(object)) {
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
        if (content == nullptr)
            return {};
        GMimeStream *stream = g_mime_data_wrapper_get_stream(content);
        if (stream == nullptr)
            return {};
        // Rewinding before and after the copy starts this read at the beginning and leaves the
        // stream at its start for the next reader of the same content.
        g_mime_stream_reset(stream);
        g_mime_stream_write_to_stream(stream, out.get());
        g_mime_stream_reset(stream);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner == nullptr)
            return {};
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    }
    return out.bytes();
}

std::optional<std::string> Message::decodedContent(std::size_t index) const
{
    const Part &part = _parts.at(index);
    if (part.transferEncoding) {
        const std::string name = asciiTrimmed(*part.transferEncoding);
        // A name GMime maps to no encoding gives nothing. An absent or blank name goes on to plain
        // decoding.
        if (!name.empty() && g_mime_content_encoding_from_string(name.c_str()) == GMIME_CONTENT_ENCODING_DEFAULT)
            return std::nullopt;
    }
    GMimeObject *object = _state->parts.at(index);
    if (!GMIME_IS_PART(object))
        return rawContent(index);
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
    if (content == nullptr)
        return std::string();
    MemoryStream out;
    // The data wrapper undoes its own transfer encoding while writing; a negative result gives
    // nothing.
    if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0)
        return std::nullopt;
    return out.bytes();
}

} // namespace veltrano::mime::gmime
