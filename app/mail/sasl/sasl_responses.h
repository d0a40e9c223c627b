#pragma once
// SASL initial client responses shared by the IMAP and SMTP sign-ins,
// encoded as UTF-8 and then standard base64 with padding. Callers check the
// credentials first: NUL separates PLAIN's fields, 0x01 XOAUTH2's.

#include <QByteArray>
#include <QString>

namespace veltrano {

// RFC 4616: empty authorisation identity, NUL, user, NUL, password.
QByteArray saslPlainResponse(const QString &user, const QString &password);

// "user=" user 0x01 "auth=Bearer " token 0x01 0x01.
QByteArray xoauth2Response(const QString &user, const QString &token);

} // namespace veltrano
