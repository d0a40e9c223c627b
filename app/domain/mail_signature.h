#pragma once
// Mail signatures. Unless the user removed it, every signature ends with the
// default line, which the HTML part of sent mail shows as a link to the
// product web site when the build names one. Reading and saving signatures: mail_signature_store.h.

#include <QString>

#include <optional>

namespace veltrano {

inline constexpr char16_t kDefaultSignatureLine[] = u"Get Veltrano";

// The meta key that holds "1" when the account's signature goes without the
// default line.
QString mailSignatureOptOutKey(const QString &accountId);

// The text with the default line added: unchanged when it already has the
// line, the line alone for an empty text, else "\n\n" and the line after it.
QString mailSignatureWithDefaultLine(const QString &text);

// True when some line of the text (CRLF read as LF) equals the default line
// after trimming white space.
bool containsDefaultSignatureLine(const QString &text);

// The HTML alternative of a plain-text body: "<div>", the body's lines
// joined by "<br>", "</div>", in which the first line exactly equal to the
// default line becomes a link to the product web site and every other line
// is HTML-escaped. Nothing when the signature has no default line or no
// body line is exactly the default line, and nothing when the web site is
// empty: the line then goes out as plain text, linking nowhere.
std::optional<QString> mailBodyWithLinkedDefaultSignature(const QString &body, const QString &signature,
                                                          const QString &webSite);
// The same with the build's product web site.
std::optional<QString> mailBodyWithLinkedDefaultSignature(const QString &body, const QString &signature);

} // namespace veltrano
