#include "core/direction_controls.h"

#include <QList>

namespace veltrano {
namespace {

constexpr char16_t kPdf = 0x202C;
constexpr char16_t kFsi = 0x2068;
constexpr char16_t kPdi = 0x2069;

bool opensEmbedding(char16_t c) { return c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E; }
bool opensIsolate(char16_t c) { return c >= 0x2066 && c <= 0x2068; }

// Paragraph separators (UAX #9 class B): every embedding, override and
// isolate ends with its paragraph.
bool endsParagraph(char16_t c)
{
    return c == u'\n' || c == u'\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

// What is open at a point of the text, innermost last: true for an
// isolate, false for an embedding or override.
class OpenControls {
public:
    // Takes one character; false when it is a closer that closes nothing
    // opened in this text (and so would close something around it).
    bool take(char16_t c)
    {
        if (opensEmbedding(c) || opensIsolate(c)) {
            _open.append(opensIsolate(c));
        } else if (c == kPdf) {
            // X7: a PDF closes the innermost embedding, not across an isolate.
            if (_open.isEmpty() || _open.last())
                return false;
            _open.removeLast();
        } else if (c == kPdi) {
            // X6a: a PDI closes its isolate and everything opened inside it.
            const qsizetype isolate = _open.lastIndexOf(true);
            if (isolate < 0)
                return false;
            _open.resize(isolate);
        } else if (endsParagraph(c)) {
            _open.clear();
        }
        return true;
    }

    bool embeddingOpen() const { return _open.contains(false); }

    // The closers of everything open, innermost first.
    QString closers() const
    {
        QString out;
        for (qsizetype i = _open.size() - 1; i >= 0; --i)
            out.append(QChar(_open[i] ? kPdi : kPdf));
        return out;
    }

private:
    QList<bool> _open;
};

} // namespace

QString closedDirectionControls(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    OpenControls open;
    for (QChar c : text) {
        if (endsParagraph(c.unicode()))
            out += open.closers();
        if (open.take(c.unicode()))
            out.append(c);
    }
    return out + open.closers();
}

QString isolatedText(QStringView text)
{
    return QChar(kFsi) + closedDirectionControls(text) + QChar(kPdi);
}

QString withoutDirectionControls(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        if (isDirectionControl(c.unicode()))
            c = u'_';
    }
    return out;
}

bool hasOpenDirectionControl(QStringView text)
{
    OpenControls open;
    for (QChar c : text) {
        if (endsParagraph(c.unicode()) && open.embeddingOpen())
            return true;
        open.take(c.unicode());
    }
    return open.embeddingOpen();
}

} // namespace veltrano
