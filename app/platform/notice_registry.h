#pragma once
// The process's registry of open-source notices, which the notices page
// lists. An entry names its packages and gives a source for its text; the
// texts are read when the page first asks for them, not when registered.
// UI thread only.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace veltrano {

struct Notice {
    QStringList packages;
    QString text;
};

class NoticeRegistry {
public:
    using TextSource = std::function<QString()>;

    NoticeRegistry() = delete;

    // Adds the entry of `packages`. The same packages registered again
    // replace their entry (start-up may run more than once in a process).
    static void add(const QStringList &packages, TextSource text);
    // Every entry in registration order; a text is read on the first call
    // that needs it and kept.
    static QList<Notice> notices();
};

} // namespace veltrano
