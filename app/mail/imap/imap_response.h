#pragma once
// Typed server responses (RFC 9051 §7). One ImapResponse is one framed
// response; untagged responses this client does not use arrive as
// OtherResponse and are ignored by the session.

#include "mail/imap/fetch_record.h"
#include "mail/imap/imap_error.h"
#include "mail/imap/sequence_set.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace veltrano::imap {

// RFC 4315 §3: APPENDUID uidvalidity uid-set, COPYUID uidvalidity set set.
struct AppendUid {
    quint32 uidValidity = 0;
    SequenceSet uids;
};
struct CopyUid {
    quint32 uidValidity = 0;
    SequenceSet sourceUids;
    SequenceSet destinationUids;
};

// resp-text-code (RFC 9051 §9): "[" name [SP arguments] "]".
struct ResponseCode {
    QString name;         // upper-cased; empty when the text has no code
    QByteArray arguments; // as sent, without the brackets

    bool isEmpty() const { return name.isEmpty(); }
    // UIDVALIDITY, UIDNEXT, UNSEEN, HIGHESTMODSEQ: the argument as a number.
    std::optional<quint64> number() const;
    // CAPABILITY: the capability names, upper-cased.
    QStringList capabilities() const;
    std::optional<AppendUid> appendUid() const;
    std::optional<CopyUid> copyUid() const;
};

// resp-cond-state / resp-cond-bye / greeting / response-tagged.
struct StatusResponse {
    QByteArray tag; // empty for untagged
    StatusKind kind = StatusKind::Ok;
    ResponseCode code;
    QString text;     // human-readable text after the code
    QString fullText; // everything after the status word, code included

    bool isTagged() const { return !tag.isEmpty(); }
};

// continue-req = "+" SP (resp-text / base64) CRLF
struct ContinuationRequest {
    QByteArray text;
};

struct CapabilityResponse {
    QStringList capabilities; // upper-cased
};

// mailbox-list = "(" [mbx-list-flags] ")" SP (DQUOTE QUOTED-CHAR DQUOTE / nil) SP mailbox
struct ListResponse {
    QStringList attributes; // as sent, e.g. "\HasNoChildren", "\Sent"
    QChar delimiter;        // null when the server sent NIL
    QByteArray encodedPath; // the mailbox name as sent
    QString path;           // modified UTF-7 decoded (INBOX in upper case)

    bool hasAttribute(QStringView attribute) const { return attributes.contains(attribute, Qt::CaseInsensitive); }
    // The last component of the path (the whole path without a delimiter).
    QString name() const;
};

// "STATUS" SP mailbox SP "(" [status-att-list] ")"
struct MailboxStatusResponse {
    QByteArray encodedMailbox;
    QString mailbox;
    QMap<QString, quint64> items; // upper-cased names: MESSAGES, UNSEEN, ...
};

// "SEARCH" *(SP nz-number) [SP "(" "MODSEQ" SP mod-sequence-value ")"]
struct SearchResponse {
    QList<quint32> numbers;
};

struct FetchResponse {
    FetchRecord record;
};

// message-data / mailbox-data with a number.
struct ExistsResponse {
    quint32 count = 0;
};
struct RecentResponse {
    quint32 count = 0;
};
struct ExpungeResponse {
    quint32 sequence = 0;
};

// "FLAGS" SP flag-list
struct FlagsResponse {
    QStringList flags;
};

struct OtherResponse {
    QByteArray keyword; // upper-cased
};

using ImapResponse = std::variant<StatusResponse, ContinuationRequest, CapabilityResponse, ListResponse,
                                  MailboxStatusResponse, SearchResponse, FetchResponse, ExistsResponse,
                                  RecentResponse, ExpungeResponse, FlagsResponse, OtherResponse>;

} // namespace veltrano::imap
