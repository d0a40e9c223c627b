// Throughput of the bulk text encodings the offline mailbox cache leans on:
// base64 encoding into a buffer and decoding of the sealed list (about 4 MB
// of bytes, 5.3 MB of text), and the UTF-8 length of mostly-ASCII text with
// a non-ASCII letter every twenty characters. Each in MB/s of input, the
// median of the runs, with the vector loops (where the processor has them)
// and with the portable code alone.
//
//   encoding_bench [iterations]     (default 50)
#include "core/encoding.h"
#include "core/encoding_simd.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace veltrano;

namespace {

// Median MB/s of `iterations` runs over `bytes` bytes of input, after one
// warm-up run.
double medianMbPerSecond(int iterations, qsizetype bytes, const std::function<void()> &run)
{
    run();
    std::vector<double> rates;
    for (int i = 0; i < iterations; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        rates.push_back(double(bytes) / 1e6 / (double(std::max<qint64>(timer.nsecsElapsed(), 1)) / 1e9));
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    QByteArray bytes(4'000'000, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QByteArray text = bytes.toBase64();
    QString letters;
    letters.reserve(3'700'000);
    for (int i = 0; letters.size() < 3'700'000; ++i)
        letters.append(i % 20 == 19 ? QChar(0x00e9) : QChar(u'a' + i % 26));

    QByteArray encoded(encoding::base64Length(bytes.size()), Qt::Uninitialized);
    qsizetype sink = 0;
    for (const bool wide : {true, false}) {
        encoding::simd::setEnabled(wide);
        const double encode = medianMbPerSecond(iterations, bytes.size(), [&] {
            sink += encoding::base64EncodeInto(bytes, encoded.data());
        });
        const double decode = medianMbPerSecond(iterations, text.size(), [&] {
            sink += encoding::base64Decode(QByteArrayView(text), 64).size();
        });
        const double utf8 = medianMbPerSecond(iterations, letters.size() * 2, [&] {
            sink += encoding::utf8Length(letters);
        });
        if (encoded != text || encoding::base64Decode(QByteArrayView(text)) != bytes
            || encoding::utf8Length(letters) != letters.toUtf8().size()) {
            std::fprintf(stderr, "the encodings disagree with Qt's\n");
            return 1;
        }
        std::printf("%s\n", wide ? "vector loops" : "portable code");
        std::printf("  base64 encode   %8.0f MB/s of bytes\n", encode);
        std::printf("  base64 decode   %8.0f MB/s of text\n", decode);
        std::printf("  utf8Length      %8.0f MB/s of UTF-16\n", utf8);
    }
    return sink == 0 ? 1 : 0; // keeps the measured calls
}
