#pragma once
// What one FETCH response says about one message (RFC 9051 §7.5.2):
//   message-data = nz-number SP "FETCH" SP msg-att
//   msg-att      = "(" (msg-att-dynamic / msg-att-static)
//                  *(SP (msg-att-dynamic / msg-att-static)) ")"
// Items this client asks for are typed; others are read and dropped.

#include "mail/imap/body_structure.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace veltrano::imap {

class ResponseCursor;

// One BODY[section]<origin> (or BINARY[...]) item.
struct FetchSection {
    QByteArray section; // normalised with normalizeSection()
    bool binary = false;
    std::optional<quint32> origin;
    std::optional<QByteArray> bytes; // nullopt for NIL
};

struct FetchRecord {
    quint32 sequence = 0;
    std::optional<quint32> uid;
    std::optional<QStringList> flags;
    std::optional<qint64> rfc822Size;
    // INTERNALDATE: when the message reached the server, with the offset
    // the server wrote (RFC 9051 §2.3.3).
    std::optional<QDateTime> internalDate;
    // Shared and out of line: most records carry none, and lists of
    // thousands of records stay small.
    std::shared_ptr<const BodyPart> bodyStructure;
    std::vector<FetchSection> sections;

    // The BODY[...] item for `section` (any spelling normalizeSection()
    // maps to the same text), or nullptr.
    const FetchSection *section(QByteArrayView section) const;
    bool hasFlag(QStringView flag) const;
    // Takes the items of a later response for the same message: a server may
    // split one message's items over several FETCH responses.
    void merge(FetchRecord &&later);
};

// Upper-cases and collapses white space so that the section the client
// asked for and the one the server echoes compare equal:
// "header.fields ( From  To )" -> "HEADER.FIELDS (FROM TO)".
QByteArray normalizeSection(QByteArrayView section);

// The flag lists parsed last, by their bytes. A listing of a whole folder
// repeats a few flag lists thousands of times; a repeat shares the list
// parsed before (QStringList is implicitly shared) instead of allocating.
// Bytes that equal earlier ones parse to the same list and consume the same
// bytes, because a flag list ends at its own ")".
struct FlagListMemo {
    struct Entry {
        QByteArray text; // "(" ... ")" as received
        QStringList flags;
    };
    static constexpr int kEntries = 4;
    static constexpr qsizetype kMaxText = 256;
    Entry entries[kEntries];
    int next = 0; // the entry replaced next
};

// Reads msg-att after "FETCH SP"; throws ImapFormatError. `memo`, when
// given, lives as long as the stream of responses.
FetchRecord parseFetchAttributes(ResponseCursor &cursor, quint32 sequence, FlagListMemo *memo = nullptr);

} // namespace veltrano::imap
