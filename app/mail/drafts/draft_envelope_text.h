#pragma once
// Text pieces of the provider-draft messages: header lines and digests, and
// what the two envelopes that carry an upload as the base64 body of a small
// text/plain message (deletion history, Graph snapshot) share.

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace veltrano {

class ProviderDraftMessage;

namespace mime {
class MimeMessage;
}

namespace envelopetext {

// "Name: value" CR LF.
QString headerLine(QLatin1StringView name, const QString &value);
// Standard base64 in lines of 76 characters, each ended by CR LF.
QString base64Lines(QByteArrayView bytes);
// The value of the one header of this name (any letter case); nothing when
// it is absent or repeated. An empty value is a value.
std::optional<QString> single(const ProviderDraftMessage &message, QLatin1StringView name);
// The decoded text of the plain-text part with every white space character
// removed; nothing when there is none or it does not decode.
std::optional<QString> compactTextBody(const mime::MimeMessage &message);
// SHA-256 of the UTF-8 bytes, 64 lower-case hexadecimal digits.
QString sha256Hex(QByteArrayView bytes);

} // namespace envelopetext
} // namespace veltrano
