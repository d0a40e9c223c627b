#pragma once
// What one FETCH response says about one message (RFC 9051 §7.5.2):
//   message-data = nz-number SP "FETCH" SP msg-att
//   msg-att      = "(" (msg-att-dynamic / msg-att-static)
//                  *(SP (msg-att-dynamic / msg-att-static)) ")"
// Items this client asks for are typed; others are read and dropped.

#include "mail/imap/body_structure.h"

#include <QByteArray>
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

// Reads msg-att after "FETCH SP"; throws ImapFormatError.
FetchRecord parseFetchAttributes(ResponseCursor &cursor, quint32 sequence);

} // namespace veltrano::imap
