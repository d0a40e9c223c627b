#pragma once
// Mail signatures. An account's signature is the settings-store record
// "signature:<account id>" with the payload {"text": signature}. Unless the
// user removed it (meta "mail-signature-default-opt-out-v1:<account id>" =
// "1"), every signature ends with the default line, which the HTML part of
// sent mail shows as a link to the product web site.

#include "data/client_store.h"

#include <QString>

#include <optional>

namespace veltrano {

inline constexpr char16_t kDefaultSignatureLine[] = u"Get Veltrano";

// The meta key that holds "1" when the account's signature goes without the
// default line.
QString mailSignatureOptOutKey(const QString &accountId);

// The signature to put under a new message: the default line alone when the
// account has no signature record; otherwise the record's text ("" when it
// has none), with the default line added unless the account opted out or
// the text already has it ("\n\n" before it, or the line alone for an empty
// text). A "text" that is not a string is a TypeError.
QString readMailSignature(ClientStore &store, const QString &accountId);

// Called when the user saves a signature: a text without the default line
// sets the opt-out, so the line is not added back; a text with it clears
// the opt-out.
void rememberMailSignatureChoice(ClientStore &store, const QString &accountId, const QString &signature);

// True when some line of the text (CRLF read as LF) equals the default line
// after trimming white space.
bool containsDefaultSignatureLine(const QString &text);

// The HTML alternative of a plain-text body: "<div>", the body's lines
// joined by "<br>", "</div>", in which the first line exactly equal to the
// default line becomes a link to the product web site and every other line
// is HTML-escaped. Nothing when the signature has no default line or no
// body line is exactly the default line.
std::optional<QString> mailBodyWithLinkedDefaultSignature(const QString &body, const QString &signature);

} // namespace veltrano
