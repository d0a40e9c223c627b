/*
 * Implements the shared reading-view test helpers. The scripted picture fetcher records each URL
 * and paints its answer at request time, then delivers it later from the event loop; dropping the
 * returned fetch cancels that delivery. The label readers load the label's text into a
 * QTextDocument and read it back, and anchorsOf is built on styledPieces.
 */
#include "reading_fixtures.h"

#include <QPainter>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

namespace veltrano::ui::test {
namespace {

class Fetch : public PictureFetch {
public:
    explicit Fetch(QObject *guard) : _guard(guard) {}
    // The queued answer is tied to the guard, so deleting the guard here means Qt never calls done
    // if the fetch dies before the event loop runs.
    ~Fetch() override { delete _guard; }

private:
    QObject *_guard;
};

} // namespace

std::unique_ptr<PictureFetch> ScriptedPictureFetcher::fetch(const QUrl &url, int decodeWidth, Done done)
{
    requested << url;
    // The answer is tied to a guard object that the fetch owns: destroying
    // the fetch cancels the answer.
    auto *guard = new QObject;
    // The image is painted now, not at delivery, and copied into the lambda; it stays empty when
    // no paint function is set.
    std::optional<QImage> image;
    if (paint)
        image = paint(url, decodeWidth);
    QTimer::singleShot(0, guard, [done = std::move(done), image] { done(image); });
    return std::make_unique<Fetch>(guard);
}

QString formattedBody(const QStringList &runs)
{
    return QStringLiteral("{\"v\":1,\"runs\":[") + runs.join(u',') + QStringLiteral("]}");
}

QList<StyledPiece> styledPieces(const QLabel &label)
{
    QTextDocument document;
    document.setHtml(label.text());
    QList<StyledPiece> pieces;
    for (QTextBlock block = document.begin(); block != document.end(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            pieces.append({it.fragment().text(), it.fragment().charFormat()});
    }
    return pieces;
}

QString plainTextOf(const QLabel &label)
{
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

QStringList anchorsOf(const QLabel &label)
{
    QStringList anchors;
    for (const StyledPiece &piece : styledPieces(label)) {
        if (piece.format.isAnchor())
            anchors << piece.format.anchorHref();
    }
    return anchors;
}

QList<MessagePicture *> picturesIn(const QWidget &root)
{
    QList<MessagePicture *> pictures;
    for (QWidget *child : root.findChildren<QWidget *>()) {
        if (auto *picture = dynamic_cast<MessagePicture *>(child))
            pictures << picture;
    }
    return pictures;
}

QString filler(qsizetype units)
{
    static const QString words = QStringLiteral(" lorem ipsum dolor sit amet");
    QString text;
    text.reserve(units);
    while (text.size() < units)
        text += words;
    text.truncate(units);
    // Example: units 10 takes the 27-character word string once, cuts it to " lorem ips", then
    // turns the last character into a space, giving " lorem ip ". Zero units stays empty.
    if (!text.isEmpty())
        text.back() = u' ';
    return text;
}

} // namespace veltrano::ui::test
