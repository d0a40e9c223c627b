#pragma once
// The bytes sent after DATA's 354 (RFC 5321 sections 4.1.1.4 and 4.5.2).

#include <QByteArray>
#include <QByteArrayView>

namespace veltrano::smtp {

// The message framed for DATA: every line end as CRLF, a "." added before
// each line that starts with ".", a final CRLF added when the message lacks
// one, then the ".\r\n" that ends the data.
//
// A bare CR or LF is sent as CRLF. Left bare, it would let a message hold a
// sequence such as LF "." LF that some servers take as the end of the data
// while others do not, so the rest of the message would be read as commands
// of a second, unauthenticated-looking transaction (SMTP smuggling); RFC 5321
// section 2.3.8 forbids sending them bare anyway. A message that already uses
// CRLF is unchanged apart from the dots.
QByteArray smtpDataBlock(QByteArrayView message);

} // namespace veltrano::smtp
