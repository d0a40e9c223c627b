#pragma once
// Modified UTF-7 for mailbox names (RFC 3501 §5.1.3, RFC 9051 §5.1.3).
//
// Printable US-ASCII (0x20-0x7E) stands for itself, "&" is written "&-", and
// every other UTF-16 run is written "&" + modified base64 (RFC 2152 base64
// with "," for "/", no padding) + "-".

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano::imap {

QByteArray encodeModifiedUtf7(const QString &name);

// Accepts only the canonical encoding, so that for every accepted input
// encodeModifiedUtf7(*decodeModifiedUtf7(x)) == x: 8-bit or control bytes,
// an unterminated or empty run, encoded printable ASCII, non-zero or surplus
// padding bits, unpaired surrogates and two runs back to back give nullopt.
std::optional<QString> decodeModifiedUtf7(QByteArrayView encoded);

} // namespace veltrano::imap
