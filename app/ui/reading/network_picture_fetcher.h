#pragma once
// Message pictures over HTTPS. A message names its pictures, so every
// address and every byte is hostile input:
//
// - only addresses the URL gate accepts, and only https; nothing is sent
//   for any other;
// - redirects are never followed (a 3xx is a failure), the status must be
//   2xx, and no cookies or credentials are sent or stored;
// - the body is read as it arrives and the transfer is aborted as soon as
//   it would pass `maxBytes` (also when an announced length already says
//   so); nothing is decompressed, so the cap counts the bytes sent;
// - the whole transfer has one deadline;
// - the picture is decoded on a worker thread: its dimensions are read from
//   its header first and huge ones refused before any pixel is decoded, the
//   decoder's allocations are capped, and it is decoded at the requested
//   width (never wider than its own).
//
// The bytes of the most recent pictures (16 MiB in all) stay in memory, so
// laying a message out again for another width decodes them anew without
// fetching them again.
//
// Certificates are verified with the TLS settings of ServiceSettings (tests
// trust their test CA there).

#include "ui/reading/picture_fetcher.h"

#include <QByteArray>
#include <QSize>

#include <chrono>

namespace veltrano::ui {

// Bounds of one picture; the defaults are the application's.
struct PictureLimits {
    qint64 maxBytes = 5 * 1024 * 1024;
    std::chrono::milliseconds deadline{20'000};
};

// Why a picture's bytes gave no image.
enum class PictureDecodeRefusal {
    Unreadable, // no known format, no size in the header, or broken data
    TooLarge,   // the header's dimensions are over the limits
};

struct DecodedPicture {
    QImage image; // null when refused
    std::optional<PictureDecodeRefusal> refusal;
};

// Decodes `bytes` no wider than `decodeWidth` pixels, keeping the aspect
// ratio. Thread-safe; runs on workers.
DecodedPicture decodePicture(const QByteArray &bytes, int decodeWidth);

class NetworkPictureFetcher : public PictureFetcher {
public:
    // Pictures no larger than this on either side, and with no more pixels
    // than kMaxPixels, are decoded (a photograph of 40 megapixels passes).
    static constexpr int kMaxSide = 16'384;
    static constexpr qint64 kMaxPixels = 40'000'000;
    // What the decoder may allocate for one image: kMaxPixels at 4 bytes a
    // pixel, with room for a 16-bit-per-channel picture of half that.
    static constexpr int kAllocationLimitMiB = 160;
    // The fetched bytes kept for laying out again.
    static constexpr int kRecentKiB = 16 * 1024;

    explicit NetworkPictureFetcher(PictureLimits limits = {});
    ~NetworkPictureFetcher() override;

    std::unique_ptr<PictureFetch> fetch(const QUrl &url, int decodeWidth, Done done) override;

    // The connection manager and the recent bytes, shared with the fetches
    // in flight, which may outlive the fetcher. Defined with the fetcher.
    struct Shared;

private:
    PictureLimits _limits;
    std::shared_ptr<Shared> _shared;
};

} // namespace veltrano::ui
