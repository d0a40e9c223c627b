#pragma once
// Picture files for the picture tests: real PNGs, and PNGs whose header
// claims another size than their pixels.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QtEndian>

namespace veltrano::test {

inline QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray pngOf(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return pngOf(image);
}

// A PNG that hardly compresses (deterministic noise), for transfers of a
// known length: width x height x 3 bytes or a little more.
inline QByteArray noisyPngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            image.setPixel(x, y, 0xFF000000u | (state >> 8));
        }
    }
    return pngOf(image);
}

// CRC-32 of RFC 1952 as PNG chunks use it (PNG specification, section 5.5).
inline quint32 pngCrc(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small real PNG whose IHDR chunk, with a valid CRC, claims `width` x
// `height`. IHDR follows the 8-byte signature: length (4), type (4), width
// (4), height (4), five one-byte fields, CRC (4) over type and data.
inline QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = pngOf(2, 2);
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    qToBigEndian(pngCrc(QByteArrayView(bytes).sliced(12, 17)), bytes.data() + 29);
    return bytes;
}

} // namespace veltrano::test
