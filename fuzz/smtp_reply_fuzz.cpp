// SMTP reply parsing of arbitrary bytes, fed line by line as the socket
// frames them. The only failure allowed is SmtpFormatError; every reply
// handed out has a valid code and stays within the bounds.
#include "mail/smtp/smtp_error.h"
#include "mail/smtp/smtp_reply.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano::smtp;
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const SmtpReplyLimits limits{.maxLineBytes = 256, .maxLines = 8};
    SmtpReplyParser parser(limits);
    qsizetype start = 0;
    while (start < input.size()) {
        const qsizetype lf = input.indexOf('\n', start);
        const qsizetype end = lf < 0 ? input.size() : lf + 1;
        try {
            if (const auto reply = parser.addLine(input.sliced(start, end - start))) {
                if (reply->code < 200 || reply->code > 559 || reply->lines.isEmpty()
                    || reply->lines.size() > limits.maxLines)
                    std::abort();
            }
        } catch (const SmtpFormatError &) {
            if (parser.inReply())
                std::abort();
        }
        start = end;
    }
    return 0;
}
