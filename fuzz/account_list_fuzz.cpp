// The account list as the vault and account backups read it: arbitrary text
// that must be a JSON array of account objects. Reading may only fail with a
// FormatError (a TypeError is one); validation may only fail with a
// FormatError. Writing an account and reading it back may drop only what the
// format leaves out (a provider id of a password account), and a second
// round trip must change nothing.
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
            const ClientAccount once = ClientAccount::fromJson(json::parse(json::dump(account.toJson(true))));
            const ClientAccount twice = ClientAccount::fromJson(json::parse(json::dump(once.toJson(true))));
            ClientAccount::Fields expected = account.fields();
            if (expected.authentication == MailAuthentication::password)
                expected.oauthProvider.clear();
            if (!(once == ClientAccount(expected)) || !(twice == once))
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
