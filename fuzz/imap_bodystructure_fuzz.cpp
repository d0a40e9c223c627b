// BODYSTRUCTURE from an untrusted server: any input either parses into a
// tree whose sections and leaves can be walked, or is a format failure.
#include "mail/imap/response_parser.h"

#include <cstdint>

using namespace veltrano::imap;

namespace {

void walk(const BodyPart &part)
{
    (void)part.parameter(u"charset");
    (void)part.dispositionParameter(u"filename");
    for (const BodyPart &child : part.parts)
        walk(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResponseLimits limits;
    limits.maxDepth = 32;
    limits.maxListItems = 512;
    ResponseParser parser(limits);
    parser.feed("* 1 FETCH (BODYSTRUCTURE ");
    parser.feed(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    parser.feed(")\r\n");
    while (parser.next() == ResponseParser::Status::Response) {
        if (const auto *fetch = std::get_if<FetchResponse>(&parser.response())) {
            if (fetch->record.bodyStructure) {
                walk(*fetch->record.bodyStructure);
                (void)fetch->record.bodyStructure->leaves();
            }
        }
    }
    return 0;
}
