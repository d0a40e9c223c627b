// LocalCipher::open on arbitrary stored text. Input: the context, a line
// feed, then the sealed value (no line feed: the whole input is the value
// under a fixed context). Open may only fail with a FormatError or an
// AuthenticationError; whatever opens must seal and open back to itself.
#include "core/errors.h"
#include "data/local/local_cipher.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    static const LocalCipher cipher([] {
        QByteArray key;
        for (int i = 0; i < 32; ++i)
            key.append(char(i));
        return key;
    }());

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\n');
    const QString context = split < 0 ? QStringLiteral("settings/records/r1/payload")
                                      : QString::fromUtf8(input.first(split));
    const QString value = QString::fromUtf8(split < 0 ? input : input.sliced(split + 1));
    try {
        const QString plain = cipher.open(context, value);
        if (cipher.open(context, cipher.seal(context, plain)) != plain)
            std::abort();
    } catch (const FormatError &) {
    } catch (const AuthenticationError &) {
    }
    return 0;
}
