#pragma once
// Stands in for the desktop's browser: installed with
// QDesktopServices::setUrlHandler for a scheme, it records every address
// the desktop was asked to open and runs `then` on it (a browser that goes
// on to the page's redirect).

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace veltrano::test {

class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;
    std::function<void(const QUrl &)> then;

public Q_SLOTS:
    void open(const QUrl &url)
    {
        urls << url;
        if (then)
            then(url);
    }
};

} // namespace veltrano::test
