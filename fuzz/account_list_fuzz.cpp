// The account list as the vault and account backups read it: arbitrary text
// that must be a JSON array of account objects. Reading may only fail with a
// FormatError (a TypeError is one); an account that reads back must encode
// with credentials to an object that reads to the same account, and its
// validation may only fail with a FormatError.
#include "core/errors.h"
#include "core/json.h"
#include "domain/client_account.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    try {
        const json::Json value = json::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
        for (const json::Json &element : json::asArray(value)) {
            const ClientAccount account = ClientAccount::fromJson(element);
            if (!(ClientAccount::fromJson(json::parse(json::dump(account.toJson(true)))) == account))
                std::abort();
            try {
                account.validate();
            } catch (const FormatError &) {
            }
        }
    } catch (const FormatError &) {
    }
    return 0;
}
