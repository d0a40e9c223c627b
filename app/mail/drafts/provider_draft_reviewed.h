#pragma once
// Versions that a conflict review replaced, read from a history index. The
// review screen tells the user that the versions it replaced stay
// recoverable on the server for now, so pruning keeps them, for a bounded
// time, although the review's combined revision supersedes them.
//
// Which versions: a clocked revision is reviewed when a later revision
// supersedes both it and a revision concurrent with it. Ordinary edits
// never do that; only a review writes a revision whose clock dominates two
// concurrent heads. A revision that is still a head is never reviewed.
//
// For how long: each reviewed version is dated by its review records, the
// earliest revisions (by clock) that supersede it and a concurrent one: the
// combined revision the review wrote, or the deletion recorded on top of it
// when the review chose a deleted version. A reviewed version stays, and so
// does its review record, while the review record reached the server less
// than `retentionDays` days ago. Keeping the record keeps the date: later
// edits of the draft do not move the bound.
//
// The bound is 30 days, counted in whole days by the server's arrival date
// (IMAP INTERNALDATE, Graph createdDateTime): IMAP SEARCH BEFORE compares
// dates only (RFC 9051 §6.4.4), so a review that reached the server on day D
// is kept until the first pass on day D + 31 or later: at least 30 full
// days, at most 31 plus one pass. That leaves the user a month to notice
// a wrong choice and open the other version from the Drafts folder with any
// mail program, while the extra messages stay few (a review keeps at most
// 16 versions and one record) and cannot build up.

#include "mail/drafts/provider_draft_index.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace veltrano {

class ProviderDraftReviewed {
public:
    static constexpr int retentionDays = 30;

    explicit ProviderDraftReviewed(const ProviderDraftIndex &index);

    bool isEmpty() const { return _records.isEmpty(); }
    // The review records of every reviewed version, each once, in the
    // order first met.
    const QStringList &reviewRecords() const { return _reviewRecords; }
    // The revision markers pruning keeps: every reviewed version with a
    // review record in `recent`, and those records.
    QSet<QString> kept(const QSet<QString> &recent) const;

    // Records that reached the server before this date are old enough.
    static QDate cutoff(const QDateTime &now) { return now.toUTC().date().addDays(-retentionDays); }

private:
    QHash<QString, QStringList> _records; // reviewed marker -> its review records
    QStringList _reviewRecords;
};

} // namespace veltrano
