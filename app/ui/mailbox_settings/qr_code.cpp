/*
 * Turns a text into a QR module matrix with libqrencode and paints that matrix on a square image.
 * encodeQr yields the matrix, qrLayout works out how big each module is and where the first one
 * sits, and paintQr uses that layout to draw each dark module as a black square on white.
 */
#include "ui/mailbox_settings/qr_code.h"

#include "core/errors.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace veltrano::mailbox_settings {

QrMatrix encodeQr(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char *>(utf8.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    // A null result from the encoder becomes a FormatError carrying the sentence the user sees.
    if (!code)
        throw FormatError(QStringLiteral("This text is too long for a QR code."));
    QrMatrix matrix;
    matrix.size = code->width;
    matrix.dark.resize(std::size_t(code->width) * std::size_t(code->width));
    for (std::size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0; // bit 0: dark module
    return matrix;
}

QrLayout qrLayout(int matrixSize, int pixels)
{
    constexpr int quietModules = 4;
    QrLayout layout;
    // Four quiet modules on each side, e.g. a 25-module matrix in 280 pixels: 280 / 33 = 8 pixels
    // a module, offset (280 - 200) / 2 = 40; max keeps at least one pixel when the picture is too
    // small.
    layout.moduleSize = std::max(1, pixels / (matrixSize + 2 * quietModules));
    layout.offset = (pixels - layout.moduleSize * matrixSize) / 2;
    return layout;
}

QImage paintQr(const QrMatrix &matrix, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QrLayout layout = qrLayout(matrix.size, pixels);
    QPainter painter(&image);
    for (int y = 0; y < matrix.size; ++y)
        for (int x = 0; x < matrix.size; ++x)
            if (matrix.at(x, y))
                painter.fillRect(layout.offset + x * layout.moduleSize, layout.offset + y * layout.moduleSize,
                                 layout.moduleSize, layout.moduleSize, Qt::black);
    return image;
}

} // namespace veltrano::mailbox_settings
