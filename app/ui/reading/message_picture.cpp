/*
 * Works out where a picture run sits and how large it is drawn, then builds the widget that shows
 * it: a turning spinner row while the bytes are fetched, then either the scaled picture or a
 * broken-picture row. pictureGeometry derives the display size, the height cap and the decode
 * width in device pixels from the run's declared size and the available width. The constructor
 * hands that decode width to the fetcher, and on completion sizes the picture with pictureBox. One
 * swap helper deletes whatever is showing before adding the next widget, so the layout holds a
 * single child at a time.
 */
#include "ui/reading/message_picture.h"

#include "ui/reading/picture_fetcher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veltrano::ui {

namespace {

// Every declared width or height is clamped to at least this many logical pixels.
constexpr double kSmallestSide = 3;
// The greatest height is 2.5 times the available width, kept within these bounds: at W=80 it is
// 260, at W=400 it is 1000, and at W=800 it stays 1400.
constexpr double kLowestGreatestHeight = 260;
constexpr double kHighestGreatestHeight = 1400;
constexpr int kGlyphSize = 16;

// A small indeterminate progress indicator: an arc that turns while shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(kGlyphSize, kGlyphSize);
        // Each 60 ms tick advances the arc by 30 degrees, so one turn takes 720 ms.
        _timer.setInterval(60);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible, so a hidden or replaced loading row stops
    // repainting.
    void showEvent(QShowEvent *) override { _timer.start(); }
    void hideEvent(QHideEvent *) override { _timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::PlaceholderText), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree. The negative start moves clockwise as
        // _angle grows, and the 270-degree sweep leaves a quarter gap.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -_angle * 16, 270 * 16);
    }

private:
    QTimer _timer;
    int _angle = 0;
};

// A picture frame torn across: the picture is missing.
class BrokenPictureIcon : public QWidget {
public:
    explicit BrokenPictureIcon(QWidget *parent) : QWidget(parent) { setFixedSize(kGlyphSize, kGlyphSize); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::PlaceholderText), 1.4));
        // Upper and lower halves of the frame, parted by a jagged tear.
        painter.drawPolygon(QPolygonF({{1.5, 1.5}, {14.5, 1.5}, {14.5, 7}, {11, 9.5}, {8, 7.5}, {5, 10}, {1.5, 8}}));
        painter.drawPolygon(QPolygonF({{1.5, 11}, {5, 13}, {8, 10.5}, {11, 12.5}, {14.5, 10}, {14.5, 14.5}, {1.5, 14.5}}));
    }
};

// A glyph beside a sentence: the loading and the failure row.
QWidget *statusRow(QWidget *glyph, const QString &text, const char *name, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The glyph is created without a parent and adopted here, so the row owns and deletes it.
    glyph->setParent(row);
    layout->addWidget(glyph);
    auto *label = new QLabel(text, row);
    // The label's name is the row's name with "Text" appended, for example "pictureLoadingText".
    label->setObjectName(QLatin1String(name) + QLatin1String("Text"));
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

// The fetched picture, drawn whole and centred in its box.
class PictureView : public QWidget {
public:
    // The view is fixed to the computed box, and the image is scaled only when painted. Only a
    // view with a link shows the pointing-hand cursor.
    PictureView(QImage image, QSize box, std::optional<QUrl> link, std::function<void(const QUrl &)> openLink,
                QWidget *parent)
        : QWidget(parent), _image(std::move(image)), _link(std::move(link)), _openLink(std::move(openLink))
    {
        setObjectName(QStringLiteral("pictureImage"));
        setFixedSize(box);
        if (_link)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is fitted inside the box with its aspect ratio kept. For example, a 400x200
        // image in a 300x300 box is drawn at 300x150, with 75 px above and below.
        const QSizeF fitted = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(QRectF(rect()).center());
        painter.drawImage(target, _image);
    }

    // Accepting the press only for a left button on a linked picture makes Qt deliver the matching
    // release here; any other press passes on to the parent.
    void mousePressEvent(QMouseEvent *event) override { event->setAccepted(_link && event->button() == Qt::LeftButton); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the widget cancels the tap.
        if (!_link || event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
            event->ignore();
            return;
        }
        event->accept();
        if (_openLink)
            _openLink(*_link);
    }

private:
    QImage _image;
    std::optional<QUrl> _link;
    std::function<void(const QUrl &)> _openLink;
};

} // namespace

// A negative available width counts as zero, and the declared width and height may each be
// missing.
PictureGeometry pictureGeometry(const content::MessageStyleRun &run, double availableWidth, double devicePixelRatio)
{
    const double available = std::max(availableWidth, 0.0);
    const std::optional<int> &w = run.width();
    const std::optional<int> &h = run.height();

    PictureGeometry geometry;
    // A 100x50 picture is small because its height is at most 64. A 300x100 picture is not small
    // (taller than 64, wider than 180) and is large (at least 240 wide).
    geometry.small = (h && *h <= 64) || (w && h && *w <= 180 && *h <= 96);
    const bool large = !geometry.small && (w.value_or(0) >= 240 || h.value_or(0) >= 160);
    geometry.greatestHeight = std::clamp(available * 2.5, kLowestGreatestHeight, kHighestGreatestHeight);

    // A large picture fills W. A smaller one keeps its declared width within 3..max(W,3). With no
    // declared width, the display width stays empty.
    if (large)
        geometry.displayWidth = available;
    else if (w)
        geometry.displayWidth = std::clamp(double(*w), kSmallestSide, std::max(available, kSmallestSide));

    if (h) {
        double height = *h;
        // A declared 1200x800 picture at W=600 gets a height of 800*600/1200=400. That value is
        // then clamped to 3..greatestHeight, which is 1400 here because 1500 is over the cap.
        if (large && w && *w > 0)
            height *= available / *w;
        geometry.displayHeight = std::clamp(height, kSmallestSide, geometry.greatestHeight);
    }

    geometry.spacing = geometry.small ? 2 : 8;
    // A device pixel ratio of zero or below is treated as 1.
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // At display width 600 and ratio 1.5 the decode width is 900. With no display width, W is used
    // instead, and the result is never below 1.
    geometry.decodeWidth = std::max(1, int(std::ceil(geometry.displayWidth.value_or(available) * ratio)));
    return geometry;
}

class MessagePicture::Impl {
public:
    double available = 0;
    std::optional<QUrl> link;
    std::function<void(const QUrl &)> openLink;
    QVBoxLayout *layout = nullptr;
    // A QPointer becomes null if the shown widget is deleted elsewhere, so the next swap deletes
    // null instead of a dead widget.
    QPointer<QWidget> shown;
    // Declared last: destroyed first, so its completion never runs on a
    // half-destroyed widget.
    std::unique_ptr<PictureFetch> fetch;
};

namespace {

// The box of a fetched picture: the display size, or what the picture's own
// size and aspect ratio give for the sides that have none; never wider than
// the available width nor taller than the greatest height.
QSize pictureBox(const PictureGeometry &geometry, const QImage &image, double available)
{
    // An image decoded at the requested width stands for the full available
    // width; a narrower one was not scaled and keeps its own width.
    const double width = std::min(geometry.displayWidth.value_or(double(image.width())), available);
    // A missing height follows the image's aspect ratio from the chosen width: width 500 with a
    // 1000x600 image gives 300. max(1, ...) keeps a zero-width image from dividing by zero.
    const double height =
        std::min(geometry.displayHeight.value_or(width * image.height() / std::max(1, image.width())),
                 geometry.greatestHeight);
    // The box is rounded to whole pixels and is never smaller than 1x1.
    return QSize(std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height))));
}

} // namespace

MessagePicture::MessagePicture(const content::MessageStyleRun &run, double availableWidth, double devicePixelRatio,
                               PictureFetcher &fetcher, std::function<void(const QUrl &)> openLink, QWidget *parent)
    : QWidget(parent), _impl(std::make_unique<Impl>()),
      _geometry(pictureGeometry(run, availableWidth, devicePixelRatio))
{
    // The width is clamped the same way as in pictureGeometry, so pictureBox sees that clamped
    // width once the fetch ends.
    _impl->available = std::max(availableWidth, 0.0);
    _impl->link = run.link();
    _impl->openLink = std::move(openLink);
    // A run with an empty alt text gets a generic accessible name.
    setAccessibleName(run.alt().isEmpty() ? QStringLiteral("Message picture") : run.alt());

    _impl->layout = new QVBoxLayout(this);
    _impl->layout->setContentsMargins(0, 0, 0, 0);
    // The widget starts on the loading row, and the spinner is adopted by that row.
    _impl->shown = statusRow(new Spinner(nullptr), QStringLiteral("Loading picture\u2026"), "pictureLoading", this);
    _impl->layout->addWidget(_impl->shown);

    // Deleting the old widget also takes it out of the layout. updateGeometry then lets the parent
    // lay out again for the new size hint.
    const auto show = [this](QWidget *content) {
        delete _impl->shown;
        _impl->shown = content;
        _impl->layout->addWidget(content);
        content->show();
        updateGeometry();
    };
    const auto failed = [this, show] {
        show(statusRow(new BrokenPictureIcon(nullptr), QStringLiteral("Picture could not be loaded"),
                       "pictureFailed", this));
    };
    // A run without a picture address shows the failure row at once, and no fetch is started.
    if (!run.picture()) {
        failed();
        return;
    }
    // The callback captures this. The returned handle is kept in Impl, and destroying Impl ends
    // the fetch together with the widget.
    _impl->fetch = fetcher.fetch(*run.picture(), _geometry.decodeWidth,
                                 [this, show, failed](std::optional<QImage> image) {
                                     // A missing result and a null image both end on the failure
                                     // row.
                                     if (!image || image->isNull()) {
                                         failed();
                                         return;
                                     }
                                     auto *view = new PictureView(*image, pictureBox(_geometry, *image, _impl->available),
                                                                  _impl->link, _impl->openLink, this);
                                     // The picture view carries the same accessible name as this
                                     // widget.
                                     view->setAccessibleName(accessibleName());
                                     show(view);
                                 });
}

// The destructor is defaulted here, where Impl is a complete type, as unique_ptr's deleter
// requires.
MessagePicture::~MessagePicture() = default;

} // namespace veltrano::ui
