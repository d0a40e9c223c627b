#pragma once
// A parsed MIME message (RFC 2045-2049, RFC 5322) read through GMime 3.
//
// This header and its source are Qt-free on purpose: glib declares a struct
// member named `signals`, which Qt's keyword macro would rewrite, so GMime
// and Qt headers never meet in one translation unit. Everything that crosses
// this boundary is a plain std type in UTF-8; mime_message.h turns it into
// Qt types.
//
// Hostile input is bounded: the caller caps the raw bytes before parsing,
// GMime itself stops nesting multiparts at a fixed depth, and the walk of
// parts below stops after `maxParts` parts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::mime::gmime {

struct Address {
    std::string name;  // display name as GMime decodes it; may be empty
    std::string email; // local-part@domain as written
};

enum class AddressField { From, To, Cc, ReplyTo };

// One top-level header as written: its name and its raw value (the text
// after the colon, folding and line end kept).
struct HeaderField {
    std::string name;
    std::string rawValue;
};

// One part of the message in walk order: the message's own body part first,
// then depth first through multiparts. An encapsulated message
// (message/rfc822) is one part; its inner parts are not walked.
struct Part {
    std::string type;    // lower case; "text", "multipart", "image", ...
    std::string subtype; // lower case
    std::optional<std::string> charset;     // the Content-Type charset parameter, as written
    std::optional<std::string> contentType; // the Content-Type header value as written
    std::optional<std::string> dispositionHeader; // the Content-Disposition header value as written
    std::optional<std::string> disposition; // lower case, without parameters
    std::optional<std::string> contentId;   // the Content-ID header value, unfolded
    std::optional<std::string> transferEncoding; // the Content-Transfer-Encoding header value
    bool multipart = false;    // a container: no content of its own
    bool encapsulated = false; // message/rfc822 and kin
    bool hasContent = false;
};

// The mailboxes of an address list (RFC 5322 3.4) in order, group members
// in place of their group; at most `limit` of them. Display names come as
// GMime's address parser decodes them: the caller hands it encoded words it
// can read whole (see mime_message.cpp).
std::vector<Address> parseAddressList(std::string_view value, std::size_t limit);

class Message {
public:
    // Nothing when GMime finds no message in the bytes.
    static std::unique_ptr<Message> parse(std::string_view raw, std::size_t maxParts);

    ~Message();
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    // The raw value of the first top-level header with this name (any letter
    // case), folding kept; nothing when absent.
    std::optional<std::string> rawHeader(const char *name) const;
    // Every top-level header, at most `limit` of them: the message's own in
    // order, then the Content-* headers GMime keeps with the body part;
    // `truncated` tells whether more were left out.
    std::vector<HeaderField> headers(std::size_t limit, bool &truncated) const;
    // The raw values of every top-level header with this name, in order.
    std::vector<std::string> rawHeaders(const char *name) const;
    // The Date as Unix seconds; nothing when absent or unparsable.
    std::optional<std::int64_t> date() const;

    const std::vector<Part> &parts() const { return _parts; }
    // The part's content as it stands in the message (transfer encoding not
    // undone); an encapsulated message as GMime writes it out.
    std::string rawContent(std::size_t index) const;
    // The content with its transfer encoding undone by GMime's decoders
    // (RFC 2045 6.7, 6.8: characters outside the base64 alphabet ignored);
    // nothing when the part names an encoding GMime does not know.
    std::optional<std::string> decodedContent(std::size_t index) const;

private:
    struct State;
    explicit Message(std::unique_ptr<State> state);

    std::unique_ptr<State> _state;
    std::vector<Part> _parts;
};

} // namespace veltrano::mime::gmime
