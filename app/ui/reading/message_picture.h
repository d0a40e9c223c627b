#pragma once
// One picture block of a formatted message: its box on screen, a loading
// row while it is fetched, the picture (tappable when it carries a link) or
// a failure row.

#include "mail/content/message_style_run.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano::ui {

class PictureFetch;
class PictureFetcher;

// Where and how large a picture run is drawn in an available width W.
struct PictureGeometry {
    bool small = false;
    std::optional<double> displayWidth; // none: the picture's own width, within W
    std::optional<double> displayHeight; // none: from the picture's aspect ratio
    double greatestHeight = 0; // W x 2.5, limited to 260..1400
    int spacing = 0; // above and below: 2 for a small picture, else 8
    int decodeWidth = 0; // device pixels: ceil((displayWidth or W) x ratio)
};

PictureGeometry pictureGeometry(const content::MessageStyleRun &run, double availableWidth, double devicePixelRatio);

class MessagePicture : public QWidget {
public:
    // `run` is a picture run. `openLink` is called with the run's link when
    // the picture is tapped (never for a run without a link). The fetch
    // starts at construction and is cancelled when the widget goes away.
    MessagePicture(const content::MessageStyleRun &run, double availableWidth, double devicePixelRatio,
        PictureFetcher &fetcher, std::function<void(const QUrl &)> openLink, QWidget *parent = nullptr);
    ~MessagePicture() override;

    const PictureGeometry &placement() const { return _geometry; }

private:
    // Defined with the widget.
    class Impl;
    std::unique_ptr<Impl> _impl;
    PictureGeometry _geometry;
};

} // namespace veltrano::ui
