/*
 * Turns a sealed backup (salt and box) into the outer JSON text and back. Reading runs the cheap
 * tests first: byte size and UTF-8 before any parse, then the fixed header, and only then Base64
 * decoding. Each failure maps to one of two sentences: notSupported for anything that is not this
 * format, and damaged for a file of this format whose binary members are unusable.
 */
#include "data/account_backup_file.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "data/account_backup_failures.h"

namespace veltrano {
namespace {

const char *const kFileType = "veltrano-encrypted-account-backup";
const char *const kKdf = "pbkdf2-sha256";
const char *const kCipher = "aes-256-gcm";

bool isInteger(const json::Json &value, int expected)
{
    // Tests the type as well as the value, since a JSON float such as 1.0 compares equal to 1 and
    // would otherwise pass.
    return value.is_number_integer() && value == expected;
}

bool hasSupportedHeader(const json::Json &file)
{
    return json::hasExactKeys(file, {"type", "v", "kdf", "iterations", "cipher", "salt", "box"})
        && file.at("type") == kFileType && isInteger(file.at("v"), 1) && file.at("kdf") == kKdf
        && isInteger(file.at("iterations"), kAccountBackupIterations) && file.at("cipher") == kCipher
        && file.at("salt").is_string() && file.at("box").is_string();
}

QByteArray decodedBase64(const json::Json &value)
{
    // get_ref throws unless the value is a string; hasSupportedHeader has already checked that
    // both salt and box are strings.
    const std::string &text = value.get_ref<const std::string &>();
    try {
        return encoding::base64Decode(QByteArrayView(text.data(), qsizetype(text.size())));
    } catch (const FormatError &) {
        throw account_backup::damaged();
    }
}

} // namespace

QByteArray writeAccountBackupFile(const SealedAccountBackup &sealed)
{
    json::Json file = json::Json::object();
    file["type"] = kFileType;
    file["v"] = 1;
    file["kdf"] = kKdf;
    file["iterations"] = kAccountBackupIterations;
    file["cipher"] = kCipher;
    file["salt"] = json::fromQString(encoding::base64Encode(sealed.salt));
    file["box"] = json::fromQString(encoding::base64Encode(sealed.box));
    return json::dump(file);
}

SealedAccountBackup readAccountBackupFile(QByteArrayView bytes)
{
    if (bytes.size() > kMaxAccountBackupFileBytes || !encoding::decodeUtf8(bytes))
        throw account_backup::notSupported();
    json::Json file;
    try {
        file = json::parse(bytes);
    } catch (const FormatError &) {
        throw account_backup::notSupported();
    }
    if (!hasSupportedHeader(file))
        throw account_backup::notSupported();
    SealedAccountBackup sealed{decodedBase64(file.at("salt")), decodedBase64(file.at("box"))};
    // With the header's 12-byte nonce and 16-byte tag this is 28, so a box must carry at least one
    // ciphertext byte: a 28-byte box is damaged, a 29-byte box passes.
    const qsizetype minimumBox = crypto::gcmNonceBytes + crypto::gcmTagBytes;
    if (sealed.salt.size() != kAccountBackupSaltBytes || sealed.box.size() <= minimumBox
        || sealed.box.size() > kMaxAccountBackupFileBytes)
        throw account_backup::damaged();
    return sealed;
}

} // namespace veltrano
