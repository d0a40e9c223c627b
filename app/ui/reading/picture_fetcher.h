#pragma once
// Where message pictures come from. The formatted view asks for a picture by
// its https address and the pixel width it will be drawn at; the fetcher
// answers once with the decoded image, or with nothing when the picture was
// refused, could not be fetched or could not be decoded. Views never see why:
// every failure shows the same row.

#include <QImage>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano::ui {

// A fetch in flight. Destroying it cancels the fetch: its completion then
// never runs (views that go away destroy theirs first).
class PictureFetch {
public:
    virtual ~PictureFetch() = default;
};

class PictureFetcher {
public:
    using Done = std::function<void(std::optional<QImage>)>;

    virtual ~PictureFetcher() = default;

    // Starts fetching `url`; the image is decoded no wider than
    // `decodeWidth` device pixels (keeping its aspect ratio). `done` runs
    // exactly once, later, from the calling thread's event loop, unless the
    // returned fetch is destroyed first.
    virtual std::unique_ptr<PictureFetch> fetch(const QUrl &url, int decodeWidth, Done done) = 0;
};

} // namespace veltrano::ui
