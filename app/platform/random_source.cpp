#include "platform/random_source.h"

#include "core/crypto.h"
#include "core/errors.h"

#include <openssl/rand.h>

namespace veltrano {

namespace {

// The cryptographic library's generator (a DRBG seeded from the OS). It is
// thread-safe, so one instance serves every caller.
class SecureRandomSource final : public RandomSource {
public:
    QByteArray bytes(int count) override
    {
        if (count < 0)
            throw ArgumentError(QStringLiteral("A negative number of random bytes was requested."));
        QByteArray out(count, Qt::Uninitialized);
        if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
            throw crypto::CryptoFailure();
        return out;
    }
};

} // namespace

RandomSource &RandomSource::secure()
{
    static SecureRandomSource source;
    return source;
}

} // namespace veltrano
