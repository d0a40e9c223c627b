#pragma once
// The values the Graph read API returns. Each is checked before it is built:
// ids obey the Graph id rule, counts are JSON integers of 0 or more.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace veltrano::graph {

// One page of a listing, entries in the order Graph returned them.
template <typename Entry>
struct GraphPage {
    QList<Entry> items;
    // The validated next-page link; none on the last page.
    std::optional<QUrl> nextPage;
};

// Names are those of the Graph JSON properties they come from.
struct GraphFolder {
    QString id;
    QString displayName;
    std::int64_t unreadItemCount = 0;
    std::int64_t childFolderCount = 0;
    std::int64_t totalItemCount = 0;

    friend bool operator==(const GraphFolder &, const GraphFolder &) = default;
};

struct GraphMessageSummary {
    QString id;
    // Not from the entry: the folder id the page was requested for.
    QString folderId;
    QString subject;     // "" when not a string
    QString fromAddress; // "" when any level of from.emailAddress.address is missing or of another kind
    QString fromName;
    QDateTime receivedDateTime; // UTC
    bool isRead = false;        // exactly when "isRead" is true
    bool flagged = false;       // exactly when flag.flagStatus is "flagged"

    friend bool operator==(const GraphMessageSummary &, const GraphMessageSummary &) = default;
};

struct GraphAccountIdentity {
    QString address;
};

} // namespace veltrano::graph
