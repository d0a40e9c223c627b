// DATA framing of arbitrary message bytes: the result never holds a bare CR
// or LF, never ends the data early, and undoing the dot-stuffing gives the
// message with its line ends made CRLF.
#include "mail/smtp/smtp_data.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView message(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray block = veltrano::smtp::smtpDataBlock(message);
    if (!block.endsWith(".\r\n"))
        std::abort();
    // Split into lines the way a server reads them.
    QByteArray unstuffed;
    qsizetype start = 0;
    for (;;) {
        const qsizetype crlf = block.indexOf("\r\n", start);
        if (crlf < 0)
            std::abort();
        const QByteArrayView line = QByteArrayView(block).sliced(start, crlf - start);
        if (line.contains('\r') || line.contains('\n'))
            std::abort();
        start = crlf + 2;
        if (line == ".") {
            if (start != block.size())
                std::abort(); // the data ended before its end
            break;
        }
        unstuffed.append(line.startsWith('.') ? line.sliced(1) : line).append("\r\n");
    }
    QByteArray expected = message.toByteArray();
    expected.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
    if (!expected.isEmpty() && !expected.endsWith("\r\n"))
        expected.append("\r\n");
    if (unstuffed != expected)
        std::abort();
    return 0;
}
