#pragma once
// Where mirrored drafts live at the provider, and how one prepared revision
// gets there.
//
// inspectTarget: over IMAP the one selectable folder flagged \Drafts (names
// are then ignored), else the one selectable folder whose name reads as
// drafts; none or several is a refusal, never a guess. Over Graph the
// well-known "drafts" folder with the UIDVALIDITY 1.
//
// upload: idempotent. It looks for verified copies of the revision first and
// writes only when there are none (one APPEND with \Draft \Seen, or one Graph
// creation), then reads the folder again and reports what it sees. An
// upload whose outcome was lost (no APPEND reply, a Graph creation without a
// usable answer) is settled by the next call, which finds the copy instead
// of writing a second one. It never replaces or deletes a message.
//
// Every refusal is a MailFailure with the sentence for the user and the
// transient flag off; other failures are mapped by the gateway's runners.

#include "domain/client_account.h"
#include "mail/drafts/provider_draft_receipt.h"
#include "mail/drafts/provider_draft_upload.h"
#include "mail/gateway/graph_clients.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QList>

namespace veltrano::gateway {

class MailGateway;

class ProviderDraftTransport {
public:
    static constexpr int maxCopies = 10;
    static constexpr qint64 maxCopyBytes = 16'777'216;

    // Both must outlive this object.
    ProviderDraftTransport(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    QCoro::Task<ProviderDraftTarget> inspectTarget(ClientAccount account);
    QCoro::Task<ProviderDraftReceipt> upload(ClientAccount account, ProviderDraftTarget target,
                                             ProviderDraftUpload upload);

private:
    QCoro::Task<ProviderDraftReceipt> _uploadImap(imap::ImapSession &session, const ProviderDraftTarget &target,
                                                  const ProviderDraftUpload &upload);
    QCoro::Task<QList<std::int64_t>> _findImap(imap::ImapSession &session, const ProviderDraftUpload &upload);
    QCoro::Task<ProviderDraftReceipt> _uploadGraph(QString token, const ClientAccount &account,
                                                   const ProviderDraftTarget &target, const ProviderDraftUpload &upload);
    QCoro::Task<QList<std::int64_t>> _findGraph(const QString &token, const QString &folder, const ProviderDraftUpload &upload);

    MailGateway &_gateway;
    GraphClients &_graph;
};

} // namespace veltrano::gateway
