// The response parser must answer the same responses however the stream is
// cut into chunks, and never crash or overrun a bound. The first byte picks
// the chunk size; the rest is the stream.
#include "mail/imap/response_parser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace veltrano::imap;

namespace {

struct Outcome {
    std::vector<QByteArray> frames;
    bool malformed = false;
};

Outcome run(QByteArrayView stream, qsizetype chunk)
{
    ResponseLimits limits;
    limits.maxLineBytes = 4096;
    limits.maxLiteralBytes = 8192;
    limits.maxResponseBytes = 16384;
    limits.maxDepth = 16;
    limits.maxListItems = 256;
    ResponseParser parser(limits);
    Outcome outcome;
    for (qsizetype i = 0; i < stream.size() && !outcome.malformed; i += chunk) {
        parser.feed(stream.sliced(i, std::min(chunk, stream.size() - i)));
        for (;;) {
            const auto status = parser.next();
            if (status == ResponseParser::Status::NeedMore)
                break;
            if (status == ResponseParser::Status::Malformed) {
                outcome.malformed = true;
                break;
            }
            outcome.frames.push_back(parser.raw().toByteArray());
            // Touch the typed result so sanitizers see every field built.
            if (const auto *fetch = std::get_if<FetchResponse>(&parser.response())) {
                if (fetch->record.bodyStructure)
                    (void)fetch->record.bodyStructure->leaves();
            }
        }
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunk = qsizetype(data[0] % 17) + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    const Outcome whole = run(stream, std::max<qsizetype>(stream.size(), 1));
    const Outcome pieces = run(stream, chunk);
    if (whole.malformed != pieces.malformed || whole.frames != pieces.frames)
        std::abort();
    return 0;
}
