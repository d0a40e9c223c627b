#pragma once
// Web addresses found in plain text.

#include <QList>
#include <QString>
#include <QUrl>

namespace veltrano::content {

struct WebLink {
    qsizetype start = 0; // UTF-16 offset of the first character
    qsizetype end = 0; // offset just past the last character after trimming
    QUrl uri; // what the URL gate returned for the text between them
};

// The first 100 acceptable "http://" and "https://" addresses, in text
// order. `atTextStart` / `atTextEnd` say whether the text begins / ends
// where the message does; when not, an address touching that edge may be
// the cut piece of a longer one and is left out.
QList<WebLink> webLinks(QStringView text, bool atTextStart, bool atTextEnd);

} // namespace veltrano::content
