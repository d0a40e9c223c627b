// The instance's reading of hand-over frames from any local peer: fed in
// pieces of sizes taken from the input, it never reads past a frame, and a
// link it takes is exactly the frame's, acceptable, and framed again the
// same way.
#include "runner/core/link_hand_over.h"

#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

using namespace veltrano::runner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > kHandOverHeaderBytes + kMaxHandOverLinkBytes + 16)
        return 0;
    // The first byte chooses the piece size; the rest is what the peer sent.
    const std::size_t piece = std::size_t(data[0] % 16) + 1;
    const std::string_view sent(reinterpret_cast<const char *>(data) + 1, size - 1);
    LinkHandOverReader reader;
    std::size_t taken = 0;
    while (reader.wanted() > 0 && taken < sent.size()) {
        const std::size_t n = std::min({piece, reader.wanted(), sent.size() - taken});
        reader.take(sent.substr(taken, n));
        taken += n;
    }
    fuzzCheck(taken <= kHandOverHeaderBytes + kMaxHandOverLinkBytes);
    if (reader.status() != LinkHandOverReader::Status::Complete) {
        fuzzCheck(!reader.link());
        return 0;
    }
    const std::string frame = handOverFrame(reader.link());
    fuzzCheck(frame == sent.substr(0, taken));
    if (reader.link())
        fuzzCheck(acceptableLaunchLink(*reader.link()) == reader.link());
    return 0;
}
