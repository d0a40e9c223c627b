/*
 * Implements SyncEngine over a ClientStore, the draft repository and a SyncApi. Construction
 * validates the connection's address, so an unusable address fails before any other call. bind
 * compares the binding text with the one stored under the "binding" meta key and stores it.
 * downloadAttachments runs bind and the per-file work inside the store's operation gate.
 */
#include "sync/attachment_service/sync_engine.h"

#include "sync/attachment_service/sync_failure.h"

namespace veltrano {

// _api is built from _connection, which works because _connection is declared before _api and is
// therefore initialised first.
SyncEngine::SyncEngine(ClientStore &store, SqliteDraftRepository &drafts, SyncConnection connection,
                       QSslConfiguration tls)
    : _store(store), _drafts(drafts), _connection(std::move(connection)),
      _api(SyncApi::validateEndpoint(_connection.endpoint), _connection.token, std::move(tls))
{
}

QString SyncEngine::bindingText() const
{
    QUrl endpoint = _api.endpoint();
    const int defaultPort = endpoint.scheme() == QLatin1String("https") ? 443 : 80;
    if (endpoint.port() == defaultPort)
        endpoint.setPort(-1);
    const QString origin = endpoint.adjusted(QUrl::RemovePath | QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                             QUrl::RemoveFragment | QUrl::StripTrailingSlash)
                               .toString(QUrl::FullyEncoded);
    return origin + u'/' + _connection.workspaceId;
}

void SyncEngine::bind()
{
    const QString text = bindingText();
    const QString key = QString::fromLatin1(bindingKey);
    const std::optional<QString> stored = _store.syncMeta(key);
    // A first bind stores the text; a matching stored text is rewritten unchanged.
    if (stored && *stored != text)
        throw SyncFailure(QStringLiteral("This local library belongs to a different sync workspace. Reconnect to "
                                         "the original workspace."));
    _store.setSyncMeta(key, text);
}

QCoro::Task<void> SyncEngine::downloadAttachments(QList<DraftAttachment> files, FlowContext flow)
{
    // The lambda captures the list by copy and `this` raw, so the engine must outlive the gated
    // run.
    auto running = _store.operationGate().run(std::move(flow), [this, files](FlowContext) -> QCoro::Task<void> {
        bind();
        for (const DraftAttachment &attachment : files) {
            // An attachment that is already stored is read back instead of downloaded, so its
            // stored bytes are checked.
            if (_drafts.hasAttachment(attachment)) {
                auto reading = _drafts.readAttachment(attachment);
                co_await std::move(reading);
                continue;
            }
            auto transferring = _api.transferAttachment(attachment);
            const QByteArray bytes = co_await std::move(transferring);
            auto importing = _drafts.importAttachment(attachment, bytes);
            co_await std::move(importing);
        }
    });
    co_await std::move(running);
}

} // namespace veltrano
