#pragma once
// Pruning the provider-draft history: every saved revision leaves a message
// in the Drafts folder, so each sync pass removes a bounded batch of messages
// that a freshly read index proves superseded, after proving that what stays
// is intact. Over IMAP the batch is flagged \Deleted and expunged by UID
// (RFC 4315), and a deletion head is first archived into "Veltrano Draft
// History" (created on first use) so the deletion outlives its copies.
// Over Graph superseded snapshots move to "deleteditems"; Graph keeps no
// history folder. Within drafts sync this is the only removal of
// provider-draft messages.
//
// Versions that a conflict review replaced, and the review's record, stay
// until the review is old enough (ProviderDraftReviewed): over IMAP the
// records' arrival dates are asked once and remembered (ReviewArrivals),
// over Graph the snapshots' creation times are read; both against the
// gateway's clock.
//
// A failed prune keeps what it completed (archiving is idempotent, moved
// snapshots stay moved); the expunge runs only after every step before it.
// Every refusal is a MailFailure with the sentence for the user and the
// transient flag off.

#include "domain/client_account.h"
#include "mail/drafts/provider_draft_index.h"
#include "mail/drafts/provider_draft_upload.h"
#include "mail/gateway/graph_clients.h"
#include "mail/gateway/review_arrivals.h"
#include "mail/imap/imap_session.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

namespace veltrano::gateway {

class MailGateway;

class ProviderDraftPruning {
public:
    static constexpr int imapBatch = 10;
    static constexpr int graphBatch = 50;
    static constexpr int maxArchivedCopies = 10;

    // All three must outlive this object.
    ProviderDraftPruning(MailGateway &gateway, Clock &clock, GraphClients &graph)
        : _gateway(gateway), _clock(clock), _graph(graph)
    {
    }

    // The number of messages removed (IMAP) or moved (Graph).
    QCoro::Task<int> prune(ClientAccount account, ProviderDraftIndex index);

    // The Drafts-folder UIDs that the index proves superseded, ascending, at
    // most `maxDeletes` (ArgumentError outside 1..100): every copy of a
    // revision that is not a head, and every copy but the newest of a head
    // that is not a deletion. Drafts with an unclocked revision are never
    // pruned. A revision in `kept` keeps its newest copy as a head does. No
    // traffic.
    static QList<std::int64_t> prunableUids(const ProviderDraftIndex &index, int maxDeletes,
                                            const QSet<QString> &kept = {});

    // Stores the deletion in the history folder unless a verified copy is
    // there already.
    static QCoro::Task<void> archiveDeletion(imap::ImapSession &session, ProviderDraftTarget history,
                                             ProviderDraftUpload upload);

private:
    QCoro::Task<int> _pruneImap(ClientAccount account, ProviderDraftIndex index);
    QCoro::Task<int> _pruneGraph(QString token, ClientAccount account, const ProviderDraftIndex &index);

    MailGateway &_gateway;
    Clock &_clock;
    GraphClients &_graph;
    ReviewArrivals _reviewArrivals;
};

} // namespace veltrano::gateway
