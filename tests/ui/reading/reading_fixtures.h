#pragma once
// What the reading-view tests share: a URL opener that records and answers
// as told, a picture fetcher the test completes by hand or that paints a
// picture at once, formatted bodies written as run lists, and the styled
// pieces of a label's rich text as Qt reads them.

#include "mail/content/web_link_launcher.h"
#include "support/scripted_url_opener.h"
#include "ui/reading/message_picture.h"
#include "ui/reading/picture_fetcher.h"

#include <QLabel>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <memory>

namespace veltrano::ui::test {

using ScriptedOpener = veltrano::test::ScriptedUrlOpener;

// Every fetch answers from the event loop with `paint(decodeWidth)`, or with
// nothing when `paint` is empty.
class ScriptedPictureFetcher : public PictureFetcher {
public:
    std::unique_ptr<PictureFetch> fetch(const QUrl &url, int decodeWidth, Done done) override;

    std::function<QImage(const QUrl &, int)> paint;
    QList<QUrl> requested;
};

// {"v":1,"runs":[...]} of the given run objects (JSON texts).
QString formattedBody(const QStringList &runs);

struct StyledPiece {
    QString text;
    QTextCharFormat format;
};
// The document of a rich-text label as Qt reads it, piece by piece.
QList<StyledPiece> styledPieces(const QLabel &label);
QString plainTextOf(const QLabel &label);
// The anchors of a rich-text label in document order.
QStringList anchorsOf(const QLabel &label);

// The visible children of `root` with that object name, in tree order.
template <typename W> QList<W *> visibleChildren(const QWidget &root, const QString &name)
{
    QList<W *> shown;
    for (W *child : root.findChildren<W *>(name)) {
        if (child->isVisible())
            shown << child;
    }
    return shown;
}

// The picture blocks under `root`, in tree order. (The picture widget has no
// meta-object of its own, so findChildren cannot pick it out.)
QList<MessagePicture *> picturesIn(const QWidget &root);

// Text units of filler words, starting and ending with a space.
QString filler(qsizetype units);

} // namespace veltrano::ui::test
