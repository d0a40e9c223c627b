#pragma once
// QR codes for showing a key invitation to another device: the module
// matrix of a text (byte mode, error correction M, smallest version that
// fits) and its picture on a white square with a quiet zone of at least four
// modules, every module the same whole number of pixels.

#include <QImage>
#include <QString>

#include <vector>

namespace veltrano::mailbox_settings {

struct QrMatrix {
    int size = 0; // modules per side
    std::vector<bool> dark; // row by row
    bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(size) + std::size_t(x)]; }
    bool operator==(const QrMatrix &) const = default;
};

// Where the modules of a matrix lie in a picture of `pixels` square.
struct QrLayout {
    int moduleSize = 0;
    int offset = 0; // of the first module, in both directions
};

// Fails (FormatError) for a text too long for any QR version.
QrMatrix encodeQr(const QString &text);
QrLayout qrLayout(int matrixSize, int pixels);
QImage paintQr(const QrMatrix &matrix, int pixels);

} // namespace veltrano::mailbox_settings
