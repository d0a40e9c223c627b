#pragma once
// The MIME structure of a message as BODYSTRUCTURE describes it
// (RFC 9051 §7.5.2, grammar "body" in §9):
//   body            = "(" (body-type-1part / body-type-mpart) ")"
//   body-type-1part = (body-type-basic / body-type-msg / body-type-text)
//                     [SP body-ext-1part]
//   body-type-basic = media-basic SP body-fields
//   body-type-msg   = media-message SP body-fields SP envelope SP body SP body-fld-lines
//   body-type-text  = media-text SP body-fields SP body-fld-lines
//   body-fields     = body-fld-param SP body-fld-id SP body-fld-desc SP
//                     body-fld-enc SP body-fld-octets
//   body-type-mpart = 1*body SP media-subtype [SP body-ext-mpart]
//   body-ext-1part  = body-fld-md5 [SP body-fld-dsp [SP body-fld-lang [SP body-fld-loc ...]]]
//   body-ext-mpart  = body-fld-param [SP body-fld-dsp [SP body-fld-lang [SP body-fld-loc ...]]]
//   body-fld-dsp    = "(" string SP body-fld-param ")" / nil
// Extension data is optional everywhere; BODY (without STRUCTURE) has none.

#include "mail/imap/imap_value.h"

#include <QList>
#include <QString>

#include <utility>
#include <vector>

namespace veltrano::imap {

struct BodyPart {
    using Parameters = QList<std::pair<QString, QString>>; // names lower-cased, values as sent

    QString type;    // lower-cased: "text", "multipart", "image", ...
    QString subtype; // lower-cased
    Parameters parameters;
    QString id;          // Content-ID as sent, empty when NIL
    QString description; // as sent (may be RFC 2047 encoded)
    QString encoding;    // Content-Transfer-Encoding, lower-cased
    qint64 size = -1;    // body-fld-octets; -1 for a multipart
    qint64 lines = -1;   // text and message parts
    QString disposition; // lower-cased; empty when absent
    Parameters dispositionParameters;
    // IMAP section number ("1", "2.3"); empty for the root of a message (a
    // single-part root has no number, its content is section "1" or "TEXT").
    QString section;
    // Children of a multipart; for message/rfc822 the one encapsulated body.
    std::vector<BodyPart> parts;

    bool isMultipart() const { return type == QLatin1String("multipart"); }
    bool isMessage() const;
    QString parameter(QStringView name) const;
    QString dispositionParameter(QStringView name) const;
    // Depth-first leaves in structure order (the parts that carry content).
    std::vector<const BodyPart *> leaves() const;
};

// Throws ImapFormatError when the value does not follow the grammar above.
BodyPart bodyStructureFromValue(const ImapValue &value);

} // namespace veltrano::imap
