/*
 * Builds the base64 SASL PLAIN and XOAUTH2 initial responses from UTF-8 credentials, without
 * checking them.
 */
#include "mail/sasl/sasl_responses.h"

namespace veltrano {

QByteArray saslPlainResponse(const QString &user, const QString &password)
{
    // QByteArray(1, '\0') is used because a "\0" literal would add nothing.
    return (QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8()).toBase64();
}

QByteArray xoauth2Response(const QString &user, const QString &token)
{
    return ("user=" + user.toUtf8() + "\x01" "auth=Bearer " + token.toUtf8() + "\x01\x01").toBase64();
}

} // namespace veltrano
