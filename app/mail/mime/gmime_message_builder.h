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

} // namespace veltrano::mime::gmime
