#pragma once
// Message headers as list entries: the header items every list, search and
// refresh fetches, and their answers as MailItem records without body.
//
// The conversion reads each header defensively (mime_mail_item.h): a header
// block that cannot be parsed at all gives the replacement values ("Unknown
// sender", "(Unreadable subject)", the epoch date), never a failure, so one
// broken message cannot break a list. Records without a UID are dropped.

#include "domain/mail_item.h"
#include "mail/imap/fetch_request.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QList>

namespace veltrano::gateway {

// "(UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM TO CC REPLY-TO MESSAGE-ID
// REFERENCES IN-REPLY-TO SUBJECT DATE)])"; with `sizeAndStructure` also
// RFC822.SIZE and BODYSTRUCTURE after FLAGS. BODY.PEEK leaves \Seen alone.
imap::FetchRequest headerFetchRequest(bool sizeAndStructure = false);

// One record as a header-only item of `folder` under `uidValidity`
// (a FormatError for a record without UID).
MailItem headerItem(const imap::FetchRecord &record, const QString &folder, qint64 uidValidity);

// The records that carry a UID as items, in the records' order, converted
// on a worker.
QCoro::Task<QList<MailItem>> headerItems(QList<imap::FetchRecord> records, QString folder, qint64 uidValidity);

// UID FETCH of exactly `uids` with the header items on a session with the
// folder selected: the items of the returned records whose UID was asked
// for, in the server's order. Messages gone meanwhile are simply absent.
QCoro::Task<QList<MailItem>> fetchHeadersByUid(imap::ImapSession &session, QList<quint32> uids, QString folder,
                                               qint64 uidValidity);

// Highest UID first.
void sortNewestUidFirst(QList<MailItem> &items);

} // namespace veltrano::gateway
