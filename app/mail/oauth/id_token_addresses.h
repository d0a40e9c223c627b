#pragma once
// The mailbox addresses that an OpenID Connect ID token (a JWT, RFC 7519)
// names for its account: its "email" claim and its "preferred_username"
// (the sign-in name, an address for mailbox accounts). The token is read
// only from the token endpoint's own answer over TLS, so its signature is
// not checked (OpenID Connect Core 1.0 section 3.1.3.7, item 6).

#include <QStringList>

namespace veltrano {

// Those of the two claims that hold a text in the shape of an address; none
// when the token is not three base64url parts whose middle one is a JSON
// object.
QStringList idTokenAddresses(const QString &idToken);

} // namespace veltrano
