#pragma once
// The rules for the lists the offline mailbox cache stores: which message
// pages it accepts, how saved bodies survive a header refresh, and how much
// of a list it keeps. Pure functions over records and their offline JSON
// forms (mail/mail_offline_json.h); the store seals whatever they return.

#include "core/json.h"
#include "core/json_bulk.h"
#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace veltrano::mail_cache {

// A message list is one sealed snapshot rewritten whole on every save, so
// it is bounded: the newest 50 messages, 4 MiB of bodies over the list, and
// 256 KiB per body (UTF-8 bytes of the body plus the formatted body).
inline constexpr int kMaxStoredMessages = 50;
inline constexpr qsizetype kMaxListBodyBytes = 4'194'304;
inline constexpr qsizetype kMaxMessageBodyBytes = 262'144;
inline constexpr int kMaxFolders = 1000;
inline constexpr qsizetype kMaxGraphIdLength = 8192;

// FormatError "Invalid offline message identity." unless every message of
// the page lies in `folderPath`, has the identity its account's kind gives
// it (Graph: a Graph id of 1 to 8,192 characters without ASCII controls, UID
// and UIDVALIDITY 0; IMAP: no Graph id, UID and UIDVALIDITY above 0 and one
// UIDVALIDITY for the whole page), and no two share an identityKey.
void checkPageIdentities(const ClientAccount &account, const QString &folderPath, const QList<MailItem> &page);

// `given` itself, unless it is a header without its body and `saved` holds
// the same message loaded: then `given` with the saved body, formatted body,
// attachments and truncation flag, loaded. `saved` may be null.
MailItem withSavedBody(const MailItem &given, const MailItem *saved);

// The first 50 messages in their stored form. A body is kept while the
// message is loaded, its size is within the per-message limit and within
// what the list's budget has left, in list order; other messages are stored
// as headers (no body, not loaded; attachments and flags stay).
json::Json boundedMessageList(const QList<MailItem> &messages);
// The compact JSON text of boundedMessageList(messages) (the bytes
// json::dumpBulk() writes for it) as consecutive pieces in `pieces`, whose
// buffers are reused. The bodies' JSON values are never built, and groups of
// messages are written on worker threads at once: the text of a list runs
// to megabytes. `ready`, when given, is called on this thread with each
// piece's index, in order, as soon as that piece is whole.
void writeBoundedMessageList(const QList<MailItem> &messages, std::vector<QByteArray> &pieces,
                             const std::function<void(size_t)> &ready = {});

// Every element (undecoded) but the one `message` names: for a Graph message
// the element with the same "graphId"; for an IMAP message the element
// without "graphId" whose "uid" and "validity" equal the message's. Looks at
// no other member, so a list holding an element that no longer decodes can
// still be mended.
json::Json withoutMessage(const json::Json &list, const MailItem &message);

// Decoders of whole lists; an element that does not decode fails the call.
QList<MailItem> decodeMessages(const json::Json &list);
// decodeMessages() of a list whose elements are handed on as they are read:
// element() may be called on several threads at once (each index once).
class MessageDecoder final : public json::BulkReader::ArrayVisitor {
public:
    void begin(size_t count) override;
    void element(size_t index, const json::Json &value) override;
    // The messages in order; the first element that did not decode fails it.
    QList<MailItem> messages();

private:
    struct Slot {
        std::optional<MailItem> message;
        std::exception_ptr failure;
    };
    std::vector<Slot> _slots;
};
QList<MailFolder> decodeFolders(const json::Json &list);
json::Json encodeFolders(const QList<MailFolder> &folders);

} // namespace veltrano::mail_cache
