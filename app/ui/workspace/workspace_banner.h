#pragma once
// The banner over the workspace: a sentence for the user and what it stands
// for. Code that clears a banner of one kind tests the kind, never the
// sentence. A banner reads as its sentence (widgets show it, tests compare
// it).

#include <QString>

#include <utility>

namespace veltrano {

struct WorkspaceBanner {
    enum class Kind {
        other,
        // The mail gateway's generic failure (a fault it could not name,
        // a time-out included): a later successful refresh clears it.
        mailboxFailure,
    };

    WorkspaceBanner(QString text, Kind kind = Kind::other) : text(std::move(text)), kind(kind) {}

    operator const QString &() const { return text; }
    friend bool operator==(const WorkspaceBanner &banner, const QString &other) { return banner.text == other; }

    QString text;
    Kind kind;
};

} // namespace veltrano
