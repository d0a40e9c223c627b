#include "mail/imap/imap_error.h"

namespace veltrano::imap {

namespace {

QString withDetail(const QString &text, const QString &detail)
{
    if (detail.isEmpty())
        return text;
    return text.isEmpty() ? detail : text + QLatin1Char(' ') + detail;
}

} // namespace

ImapProtocolError::ImapProtocolError(StatusKind status, QString responseText, QString code, QString command,
                                     QString detail)
    : Failure(withDetail(responseText, detail)), _status(status), _responseText(std::move(responseText)),
      _code(std::move(code)), _command(std::move(command))
{
}

// The reason names the rule that was broken, never the server's bytes, so the
// message is safe for logs.
ImapFormatError::ImapFormatError(const QString &reason)
    : FormatError(QStringLiteral("The mail server sent a malformed IMAP response (%1).").arg(reason)), _reason(reason)
{
}

} // namespace veltrano::imap
