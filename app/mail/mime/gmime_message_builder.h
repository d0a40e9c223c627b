#pragma once
// Builds a multipart/mixed message (RFC 2046 5.1.3) through GMime 3 and
// writes it with CR LF line ends. Qt-free like gmime_message.h: everything
// that crosses this boundary is a plain std type in UTF-8.
//
// Layout of what it writes:
//   From, To, Cc, Bcc (each only with addresses), Date, Message-Id, Subject
//   (RFC 2047 where needed), MIME-Version, Content-Type: multipart/mixed,
//   then the extra headers in order; parts: one text/plain; charset=utf-8
//   body, then one application/octet-stream part per file, as attachment,
//   base64.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veltrano::mime::gmime {

struct BuiltFile {
    std::string name;  // UTF-8; written as RFC 2231 parameters where needed
    std::string bytes;
};

struct BuiltMessage {
    std::string fromName; // may be empty
    std::string fromAddress;
    std::vector<std::string> to, cc, bcc; // bare local-part@domain addresses, already checked by the caller
    std::string subject;
    std::int64_t dateUnixSeconds = 0;
    std::string messageIdDomain; // right-hand side of the generated Message-Id
    std::string body;            // UTF-8 with LF line ends
    bool quotedPrintableBody = false; // else 7bit: the caller checks the text fits 7bit
    std::vector<BuiltFile> files;
    std::vector<std::pair<std::string, std::string>> extraHeaders; // written after Content-Type
};

// The rendered message.
std::string buildMixedMessage(const BuiltMessage &message);

// A message for sending (RFC 5322, RFC 2045-2049):
//   From (display name, RFC 2047 where needed), To, Cc (each only with
//   addresses), Subject, Date, Message-Id, MIME-Version, In-Reply-To and
//   References when given, then the body:
//     text only:             text/plain
//     text and HTML:         multipart/alternative (plain first, then html)
//     with attachments:      multipart/mixed of the above, then one
//                            application/octet-stream part per file, as
//                            attachment with its file name and size, base64.
// Text parts are UTF-8 in the transfer encoding GMime finds best for a
// 7-bit channel (7bit, quoted-printable or base64), so the message suits
// any server with or without 8BITMIME. Line ends are CR LF.
struct OutgoingMessage {
    std::string fromName; // may be empty
    std::string fromAddress;
    std::vector<std::string> to, cc, bcc; // bare addresses, already checked by the caller
    std::string subject;
    std::int64_t dateUnixSeconds = 0;
    std::string messageIdDomain;
    std::string plainText; // UTF-8, LF line ends
    bool hasHtml = false;
    std::string htmlText; // UTF-8, LF line ends
    std::vector<BuiltFile> files;
    std::string inReplyTo;               // "" for none; a checked message id
    std::vector<std::string> references; // checked message ids, oldest first
};

// The same message (one Message-Id, one Date) rendered twice: without any
// Bcc header, for the recipients, and with the Bcc header added at its end,
// for the sender's own copy. Without Bcc addresses both are the same.
struct RenderedOutgoingMessage {
    std::string withoutBcc;
    std::string withBcc;
};

RenderedOutgoingMessage buildOutgoingMessage(const OutgoingMessage &message);

} // namespace veltrano::mime::gmime
