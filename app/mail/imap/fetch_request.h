#pragma once
// What a FETCH asks for (RFC 9051 §6.4.5). Only items whose answers
// FetchRecord types can be asked for, so every answer can be matched to the
// request.

#include "mail/imap/fetch_record.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

namespace veltrano::imap {

struct FetchRequest {
    struct Section {
        // What goes between "[" and "]": "", "1.2", "TEXT", "1.MIME", "HEADER",
        // "HEADER.FIELDS (FROM TO)"; checked when the command is built.
        QByteArray section;
        // BODY.PEEK leaves \Seen untouched (RFC 9051 §6.4.5).
        bool peek = true;
        // "<origin.count>"
        std::optional<std::pair<quint32, quint32>> partial;
    };

    bool uid = false;
    bool flags = false;
    bool rfc822Size = false;
    bool internalDate = false;
    bool bodyStructure = false;
    QList<Section> sections;

    FetchRequest &section(QByteArray part, bool peek = true);
    // "HEADER.FIELDS (FROM TO ...)" for the given field names.
    static QByteArray headerFields(const QList<QByteArray> &names);

    // "(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM)])"; throws ArgumentError for
    // an empty request or a section outside the grammar.
    QByteArray itemsText() const;
    // Whether a FETCH answer carries anything this request asked for other
    // than the UID (an unsolicited flag update carries only FLAGS).
    bool isAnsweredBy(const FetchRecord &record) const;
};

} // namespace veltrano::imap
