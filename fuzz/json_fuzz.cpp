// Strict JSON parsing of arbitrary bytes. The only failure allowed is the
// FormatError "Invalid JSON text." (never a TypeError or a library
// exception); whatever parses must dump to text that parses to the same
// value.
#include "core/errors.h"
#include "core/json.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    json::Json value;
    try {
        value = json::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const TypeError &) {
        std::abort();
    } catch (const FormatError &e) {
        if (e.message() != QLatin1String("Invalid JSON text."))
            std::abort();
        return 0;
    }
    // NaN never parses, so a value always equals its own round trip.
    if (json::parse(json::dump(value)) != value)
        std::abort();
    return 0;
}
