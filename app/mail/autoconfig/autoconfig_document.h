#pragma once
// The rules for reading one clientConfig 1.1 document, behind
// ProviderAutoconfig::parse. Internal to autoconfiguration.

#include "mail/autoconfig/mail_server_settings.h"

#include <QString>

#include <optional>

namespace veltrano::autoconfig {

// Host name rule of addresses and servers: 1 to 253 characters of
// dot-separated labels, each 1 to 63 characters of letters, digits and
// inner hyphens (RFC 1123 section 2.1).
bool isHostName(const QString &host);

// The settings a document gives for `address`, whose lower-cased domain is
// `domain` (already checked). FormatError for a document that breaks a limit
// or is malformed.
std::optional<MailServerSettings> readAutoconfigDocument(const QString &document, const QString &address,
                                                         const QString &domain);

} // namespace veltrano::autoconfig
