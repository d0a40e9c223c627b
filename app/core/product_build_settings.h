#pragma once
// Product settings supplied to the build: the product web site that the
// default signature line links to, and the providers whose accounts get a
// provider colour theme. The defaults are the production values; a build
// overrides one by defining the macro of the same name (for example
// -DVELTRANO_PRODUCT_WEB_SITE_URL="\"https://example.test/\"").
//
// Domain lists are comma-separated, lower case, without spaces.

#ifndef VELTRANO_PRODUCT_WEB_SITE_URL
#define VELTRANO_PRODUCT_WEB_SITE_URL "https://veltrano.app/"
#endif

#ifndef VELTRANO_YAHOO_IMAP_HOST
#define VELTRANO_YAHOO_IMAP_HOST "imap.mail.yahoo.com"
#endif
#ifndef VELTRANO_YAHOO_MAIL_DOMAINS
#define VELTRANO_YAHOO_MAIL_DOMAINS "yahoo.com,ymail.com,rocketmail.com"
#endif

// One IMAP host serves consumer and business mailboxes.
#ifndef VELTRANO_MICROSOFT_IMAP_HOST
#define VELTRANO_MICROSOFT_IMAP_HOST "outlook.office365.com"
#endif
#ifndef VELTRANO_MICROSOFT_MAIL_DOMAINS
#define VELTRANO_MICROSOFT_MAIL_DOMAINS "outlook.com,hotmail.com,live.com,msn.com"
#endif

#ifndef VELTRANO_GOOGLE_IMAP_HOST
#define VELTRANO_GOOGLE_IMAP_HOST "imap.gmail.com"
#endif
#ifndef VELTRANO_GOOGLE_MAIL_DOMAINS
#define VELTRANO_GOOGLE_MAIL_DOMAINS "gmail.com,googlemail.com"
#endif

namespace veltrano::build {

inline constexpr const char *kProductWebSiteUrl = VELTRANO_PRODUCT_WEB_SITE_URL;

inline constexpr const char *kYahooImapHost = VELTRANO_YAHOO_IMAP_HOST;
inline constexpr const char *kYahooMailDomains = VELTRANO_YAHOO_MAIL_DOMAINS;
inline constexpr const char *kMicrosoftImapHost = VELTRANO_MICROSOFT_IMAP_HOST;
inline constexpr const char *kMicrosoftMailDomains = VELTRANO_MICROSOFT_MAIL_DOMAINS;
inline constexpr const char *kGoogleImapHost = VELTRANO_GOOGLE_IMAP_HOST;
inline constexpr const char *kGoogleMailDomains = VELTRANO_GOOGLE_MAIL_DOMAINS;

} // namespace veltrano::build
