/*
 * Writes and reads the JSON wrapper of passphrase-protected files and opens its sealed box.
 * readPassphraseFile rejects input in order of cost: size, UTF-8, JSON parse, the fixed header,
 * then Base64 and byte lengths, so nothing reaches the cipher until the whole wrapper has checked
 * out. openPassphraseBox takes the key the caller derived from the salt and splits the box into
 * nonce and ciphertext-with-tag.
 */
#include "data/backup/passphrase_file.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/json.h"

namespace veltrano {
namespace {

const char *const kKdf = "pbkdf2-sha256";
const char *const kCipher = "aes-256-gcm";

// The type test comes first because a JSON 1.0 or a string would otherwise be compared by value;
// only an integer number equal to `expected` passes.
bool isInteger(const json::Json &value, int expected)
{
    return value.is_number_integer() && value == expected;
}

bool hasSupportedHeader(const PassphraseFileFormat &format, const json::Json &file)
{
    // hasExactKeys runs first, so every at() after it finds its member; a value of the wrong JSON
    // type compares unequal to the expected string and fails the check.
    return json::hasExactKeys(file, {"type", "v", "kdf", "iterations", "cipher", "salt", "box"})
        && file.at("type") == format.type && isInteger(file.at("v"), 1) && file.at("kdf") == kKdf
        && isInteger(file.at("iterations"), kPassphraseFileIterations) && file.at("cipher") == kCipher
        && file.at("salt").is_string() && file.at("box").is_string();
}

FormatError failure(const char16_t *sentence)
{
    return FormatError(QString::fromUtf16(sentence));
}

// get_ref is only reached after hasSupportedHeader confirmed the value is a string; a decoding
// failure becomes the `damaged` sentence, not `notSupported`.
QByteArray decodedBase64(const PassphraseFileFormat &format, const json::Json &value)
{
    const std::string &text = value.get_ref<const std::string &>();
    try {
        return encoding::base64Decode(QByteArrayView(text.data(), qsizetype(text.size())));
    } catch (const FormatError &) {
        throw failure(format.damaged);
    }
}

} // namespace

QByteArray writePassphraseFile(const PassphraseFileFormat &format, const SealedPassphraseFile &sealed)
{
    json::Json file = json::Json::object();
    file["type"] = format.type;
    file["v"] = 1;
    file["kdf"] = kKdf;
    file["iterations"] = kPassphraseFileIterations;
    file["cipher"] = kCipher;
    file["salt"] = json::fromQString(encoding::base64Encode(sealed.salt));
    file["box"] = json::fromQString(encoding::base64Encode(sealed.box));
    return json::dump(file);
}

SealedPassphraseFile readPassphraseFile(const PassphraseFileFormat &format, QByteArrayView bytes)
{
    // The size limit is tested before UTF-8 decoding and parsing, so an oversized input costs no
    // parsing work.
    if (bytes.size() > format.maxFileBytes || !encoding::decodeUtf8(bytes))
        throw failure(format.notSupported);
    json::Json file;
    try {
        file = json::parse(bytes);
    } catch (const FormatError &) {
        throw failure(format.notSupported);
    }
    if (!hasSupportedHeader(format, file))
        throw failure(format.notSupported);
    SealedPassphraseFile sealed{decodedBase64(format, file.at("salt")), decodedBase64(format, file.at("box"))};
    // Nonce plus tag is 28 bytes: a box of exactly 28 holds no ciphertext and is rejected, while
    // 29 bytes (one ciphertext byte) passes.
    const qsizetype minimumBox = crypto::gcmNonceBytes + crypto::gcmTagBytes;
    if (sealed.salt.size() != kPassphraseFileSaltBytes || sealed.box.size() <= minimumBox
        || sealed.box.size() > format.maxBoxBytes)
        throw failure(format.damaged);
    return sealed;
}

QByteArray openPassphraseBox(const SealedPassphraseFile &sealed, QByteArrayView key, QByteArrayView associatedData)
{
    const QByteArrayView box(sealed.box);
    try {
        // The first 12 bytes are the nonce; the rest, ciphertext followed by the tag, goes to the
        // cipher as one view.
        return crypto::aes256GcmOpen(key, box.first(crypto::gcmNonceBytes), box.sliced(crypto::gcmNonceBytes),
                                     associatedData);
    } catch (const AuthenticationError &) {
        // An AuthenticationError becomes a FormatError, so callers handle a wrong passphrase the
        // same way as other unreadable files.
        throw FormatError(QStringLiteral("The passphrase is incorrect or the backup is damaged."));
    }
}

} // namespace veltrano
