#pragma once
// The check of a public client's id and redirect URI before either is sent
// to a provider.

#include <QString>
#include <QUrl>

namespace veltrano {

// Accepts a client id that is not blank and has at most 512 characters, and
// a redirect URI with a scheme and without user information, query or
// fragment that is either http on a loopback host (RFC 8252 section 7.3),
// https with a host, or a private-use scheme of 3 to 101 characters with an
// absolute path (RFC 8252 section 7.1). Otherwise OAuthFailure "The mail
// sign-in configuration is invalid.".
void validatePublicClient(const QString &clientId, const QUrl &redirectUri);

} // namespace veltrano
