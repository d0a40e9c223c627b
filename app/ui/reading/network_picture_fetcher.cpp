#include "ui/reading/network_picture_fetcher.h"

#include "core/net/https_request.h"
#include "core/service_settings.h"
#include "mail/content/url_gate.h"

#include <QBuffer>
#include <QCache>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>
#include <utility>

namespace veltrano::ui {

struct NetworkPictureFetcher::Shared {
    QNetworkAccessManager manager;
    // Keyed by the vetted address; the cost is in KiB.
    QCache<QUrl, QByteArray> recent{kRecentKiB};

    void remember(const QUrl &address, const QByteArray &bytes)
    {
        recent.insert(address, new QByteArray(bytes), int(bytes.size() / 1024) + 1);
    }
};

namespace {

// Qt's HTTP thread stops reading from the socket while this much waits for
// us, so memory stays within the byte cap plus this buffer.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// The address to fetch, or nothing when it is not an https address the URL
// gate accepts.
std::optional<QUrl> fetchableAddress(const QUrl &url)
{
    std::optional<QUrl> vetted = content::safeWebUrl(url.toString(QUrl::FullyEncoded));
    if (!vetted || vetted->scheme() != QLatin1String("https"))
        return std::nullopt;
    return vetted;
}

// A picture must not learn who reads the message: the shared HTTPS request
// form sends no cookies or stored credentials and asks for no compression,
// so nothing is decompressed behind the byte cap.
QNetworkRequest pictureRequest(const QUrl &url)
{
    return net::networkRequest({.url = url, .tls = ServiceSettings::current().tls});
}

// One picture in flight. Every connection and queued call has `_context` as
// its receiver, so destroying the fetch drops them all: `done` never runs
// after that, also when a decode finishes on its worker later.
//
// States: transferring (reply set) -> decoding (watcher set) -> finished;
// any failure goes straight to finished.
class NetworkPictureFetch : public PictureFetch {
public:
    NetworkPictureFetch(std::shared_ptr<NetworkPictureFetcher::Shared> shared, const QUrl &url, int decodeWidth,
                        const PictureLimits &limits, PictureFetcher::Done done)
        : _shared(std::move(shared)), _decodeWidth(decodeWidth), _limits(limits), _done(std::move(done))
    {
        const std::optional<QUrl> address = fetchableAddress(url);
        if (!address) {
            QMetaObject::invokeMethod(&_context, [this] { finish(std::nullopt); }, Qt::QueuedConnection);
            return;
        }
        _address = *address;
        if (const QByteArray *recent = _shared->recent.object(_address)) {
            _bytes = *recent;
            QMetaObject::invokeMethod(&_context, [this] { decode(); }, Qt::QueuedConnection);
            return;
        }
        _reply = _shared->manager.get(pictureRequest(_address));
        _reply->setReadBufferSize(kReadBufferBytes);
        QObject::connect(_reply, &QNetworkReply::metaDataChanged, &_context, [this] { checkHead(); });
        QObject::connect(_reply, &QNetworkReply::readyRead, &_context, [this] { readBody(); });
        QObject::connect(_reply, &QNetworkReply::finished, &_context, [this] { transferEnded(); });
        _deadline.setSingleShot(true);
        QObject::connect(&_deadline, &QTimer::timeout, &_context, [this] { finish(std::nullopt); });
        _deadline.start(_limits.deadline);
    }

    ~NetworkPictureFetch() override { dropReply(); }

private:
    // False once the transfer has failed.
    bool checkHead()
    {
        if (_finished || _headChecked)
            return !_finished;
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return true;
        _headChecked = true;
        // Redirects are never followed: a 3xx fails like any other non-2xx.
        const int code = status.toInt();
        bool announced = false;
        const qint64 length = _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        if (code < 200 || code > 299 || (announced && length > _limits.maxBytes)) {
            finish(std::nullopt);
            return false;
        }
        return true;
    }

    // False once the transfer has failed.
    bool readBody()
    {
        if (!checkHead())
            return false;
        const qint64 available = _reply->bytesAvailable();
        if (available <= 0)
            return true;
        if (!_headChecked || _bytes.size() + available > _limits.maxBytes) {
            finish(std::nullopt);
            return false;
        }
        _bytes += _reply->read(available);
        return true;
    }

    void transferEnded()
    {
        if (_finished)
            return;
        if (_reply->error() != QNetworkReply::NoError || !readBody() || !_headChecked) {
            if (!_finished)
                finish(std::nullopt);
            return;
        }
        _deadline.stop();
        dropReply();
        _shared->remember(_address, _bytes);
        decode();
    }

    void decode()
    {
        QFuture<DecodedPicture> decoding = QtConcurrent::run(decodePicture, std::exchange(_bytes, {}), _decodeWidth);
        QObject::connect(&_decoding, &QFutureWatcher<DecodedPicture>::finished, &_context, [this] {
            DecodedPicture decoded = _decoding.result();
            if (decoded.image.isNull())
                finish(std::nullopt);
            else
                finish(std::move(decoded.image));
        });
        _decoding.setFuture(decoding);
    }

    void dropReply()
    {
        if (!_reply)
            return;
        QNetworkReply *reply = _reply;
        _reply = nullptr;
        reply->disconnect(&_context);
        reply->abort();
        reply->deleteLater();
    }

    // Delivers the one result. `done` may destroy this fetch, so nothing
    // here touches a member after calling it.
    void finish(std::optional<QImage> image)
    {
        _finished = true;
        _deadline.stop();
        dropReply();
        _bytes.clear();
        PictureFetcher::Done done = std::exchange(_done, {});
        if (done)
            done(std::move(image));
    }

    std::shared_ptr<NetworkPictureFetcher::Shared> _shared;
    QUrl _address;
    int _decodeWidth;
    PictureLimits _limits;
    PictureFetcher::Done _done;
    QPointer<QNetworkReply> _reply;
    QByteArray _bytes;
    bool _headChecked = false;
    bool _finished = false;
    QTimer _deadline;
    QFutureWatcher<DecodedPicture> _decoding;
    // Declared last: destroyed first, which cuts every connection above.
    QObject _context;
};

} // namespace

DecodedPicture decodePicture(const QByteArray &bytes, int decodeWidth)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header alone gives the size; nothing is decoded yet.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {QImage(), PictureDecodeRefusal::Unreadable};
    if (size.width() > NetworkPictureFetcher::kMaxSide || size.height() > NetworkPictureFetcher::kMaxSide
        || qint64(size.width()) * size.height() > NetworkPictureFetcher::kMaxPixels)
        return {QImage(), PictureDecodeRefusal::TooLarge};
    if (decodeWidth > 0 && size.width() > decodeWidth) {
        const int height = std::max(1, int(std::lround(double(size.height()) * decodeWidth / size.width())));
        reader.setScaledSize(QSize(decodeWidth, height));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {QImage(), PictureDecodeRefusal::Unreadable};
    return {std::move(image), std::nullopt};
}

NetworkPictureFetcher::NetworkPictureFetcher(PictureLimits limits)
    : _limits(limits), _shared(std::make_shared<Shared>())
{
    // Process-wide in Qt; set once, on the UI thread, before any decode.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kAllocationLimitMiB); });
    _shared->manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NetworkPictureFetcher::~NetworkPictureFetcher() = default;

std::unique_ptr<PictureFetch> NetworkPictureFetcher::fetch(const QUrl &url, int decodeWidth, Done done)
{
    return std::make_unique<NetworkPictureFetch>(_shared, url, decodeWidth, _limits, std::move(done));
}

} // namespace veltrano::ui
