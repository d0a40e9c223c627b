#pragma once
// Parameters of a Content-Type or Content-Disposition (RFC 2045 section 5.1,
// RFC 2183), and a parameter's value as its sender meant it: RFC 2231
// extended values (charset, language and percent escapes) and
// continuations, else a plain value whose encoded words (RFC 2047) are
// decoded, as many mailers write file names. Used for the parts of a parsed
// message and for the parameters a server's BODYSTRUCTURE lists.
//
//   parameter          := attribute "=" value
//   value              := token / quoted-string           (RFC 2045)
//   extended-parameter := attribute "*" "=" charset "'" [language] "'"
//                         extended-value                  (RFC 2231 section 4)
//   continuation       := attribute "*" section ["*"] "=" value
//                         (section 3; "*" after the number marks an
//                         extended value, only section 0 names the charset)

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace veltrano::mime {

// Names lower-cased; values as written, a quoted string's quotes and
// quoted-pair escapes undone.
using MimeParameters = QList<std::pair<QString, QString>>;

// Bounds on outside input: parameters read from one header, sections of one
// continued value.
inline constexpr qsizetype kMaxMimeParameters = 256;
inline constexpr int kMaxParameterSections = 256;

// The parameters after the value's first ";" (the media type or the
// disposition type before it is not a parameter). Lenient: a value that is
// neither a token nor a quoted string runs to the next ";", an unterminated
// quoted string to the end.
MimeParameters headerParameters(QStringView rawValue);

// The text of parameter `name` (lower case): the RFC 2231 extended form
// when there is one, else its continuations, else the plain value; on one
// line (header_text.h). Nothing when absent or blank.
std::optional<QString> parameterText(const MimeParameters &parameters, QStringView name);

} // namespace veltrano::mime
