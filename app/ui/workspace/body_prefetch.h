#pragma once
// Reads ahead the body of the newest message whose body is not loaded, for
// Yahoo and Google accounts (their bodies are slow to open), 2 s after a
// mail refresh showed the list, into the offline copy and the list.
//
// Per message key (account, folder, UIDVALIDITY, uid):
//   idle --start()--> waiting 2 s --> reading --> idle
//   waiting --the workspace was disturbed--> idle
// Per account: a failed read pauses the prefetch for 120 s.
// The read starts only while the workspace is undisturbed (it exists, no
// action started since, same account and folder) and neither a message is
// open nor an action runs; its result replaces the listed message only
// while the list is undisturbed and the message's body is still not loaded.
//
// Invariants: one prefetch per key at a time (a key is in flight from
// start() until its step ends); no prefetch starts for an account before
// its pause ends.
//
// Liveness: a step checks a QPointer to the workspace after each
// suspension; the mail access and the offline copy live by shared pointer
// until it ends.

#include "domain/client_account.h"
#include "domain/mail_item.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace veltrano {

class Clock;
class InboxObservation;
class MailboxView;
class WorkspaceOfflineCopy;
class WorkspaceReading;
class WorkspaceState;

class BodyPrefetch {
public:
    // `workspace` owns this part; the clock outlives it; the view, the
    // reading, the offline copy and the inbox observation are its siblings.
    BodyPrefetch(WorkspaceState &workspace, Clock &clock, const MailboxView &view, const WorkspaceReading &reading,
                 WorkspaceOfflineCopy &offlineCopy, InboxObservation &inbox);

    // Returns at once.
    void start(ClientAccount account, QString path, QList<MailItem> messages);

private:
    QCoro::Task<void> step(ClientAccount account, QString path, MailItem candidate, QString key);

    WorkspaceState &_workspace;
    Clock &_clock;
    const MailboxView &_view;
    const WorkspaceReading &_reading;
    WorkspaceOfflineCopy &_offlineCopy;
    InboxObservation &_inbox;
    // Prefetch keys under way.
    QSet<QString> _inFlight;
    // Per account id: no prefetch starts before this time.
    QHash<QString, QDateTime> _pausedUntil;
};

} // namespace veltrano
