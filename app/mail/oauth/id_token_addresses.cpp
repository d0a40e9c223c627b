/*
 * Pulls the address-shaped values of a JWT payload's email and preferred_username claims, without
 * checking the signature. Every malformed input yields an empty list rather than an exception.
 */
#include "mail/oauth/id_token_addresses.h"

#include "core/json.h"
#include "core/text_checks.h"

#include <QByteArray>

namespace veltrano {

QStringList idTokenAddresses(const QString &idToken)
{
    const QStringList parts = idToken.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    // With the abort flag, bad characters give no value instead of partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    QStringList addresses;
    try {
        const json::Json claims = json::parse(*decoded);
        if (!claims.is_object())
            return {};
        // Email comes first, so a token with both claims gives [email, preferred_username]. Equal
        // values are both kept.
        for (const char *claim : {"email", "preferred_username"}) {
            const auto found = claims.find(claim);
            if (found == claims.end() || !found->is_string())
                continue;
            const QString value = QString::fromStdString(found->get_ref<const std::string &>());
            if (isMailAddressShape(value))
                addresses << value;
        }
    } catch (const std::exception &) {
        return {};
    }
    return addresses;
}

} // namespace veltrano
