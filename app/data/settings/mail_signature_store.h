#pragma once
// An account's signature is the settings-store record "signature:<account
// id>" with the payload {"text": signature}; the meta key
// mailSignatureOptOutKey(account) holds "1" when the user removed the
// default line.

#include "data/settings/client_store.h"
#include "domain/mail_signature.h"

#include <QString>

namespace veltrano {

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

} // namespace veltrano
