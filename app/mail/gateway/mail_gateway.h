#pragma once
// The one door through which the application reaches a mailbox. Every
// operation takes a ClientAccount and goes to the Microsoft Graph mail API
// when the account's OAuth provider id is exactly "microsoft_graph"
// (mail_provider.h), and to IMAP otherwise.
//
// A gateway is used by one owner, from the UI thread's tasks, and lives as
// long as that owner; the owner calls closeBrowsing() before it lets go.
// The gateway owns the sessions of its pool; one-shot sessions belong to
// the call that opened them. Different gateways share only the login policy
// and the stateless transports. Nothing in a gateway is persisted.
//
// The runners every operation is written against:
//
//   imap(account, body, operation)   one IMAP operation. The names
//       "draft_target", "draft_page", "draft_history", "draft_body" and
//       "settings_history" run on the pooled session with a NOOP probe, the
//       pool's remembered selection cleared before and after the body (such
//       bodies select mailboxes themselves); any other name, or none, runs on
//       a one-shot session (one_shot_imap.h).
//   imapBrowse(account, body, operation, verifyConnection)
//       one operation on the pooled session (imap_session_pool.h).
//   graphRead(account, body)   one Graph call with the resolved account's
//       access token; after a 401, when there is a resolver, the account as
//       passed is resolved again with a forced refresh and the body runs
//       once more. A GraphMailException that ends the call becomes the
//       MailFailure of graphFailure(); other failures pass unchanged. No
//       pool, no login policy, no limit of its own (the transports have).
//
// IMAP runner guarantees: the account is resolved and validated before any
// connection (a failure there passes unchanged); the body has the session
// to itself and must finish within 60 s; a MailFailure passes unchanged
// after the operation's event "imap_<operation>_failure" ("imap_failure"
// without a name); a format error becomes ImapFormatFailure; anything else,
// a time-out included, the transient sentence "Mailbox operation failed.
// Check the server, login, TLS settings, and connection."

#include "mail/gateway/gateway_context.h"
#include "mail/gateway/graph_clients.h"
#include "mail/gateway/graph_failure.h"
#include "mail/gateway/imap_body.h"
#include "mail/gateway/imap_connector.h"
#include "mail/gateway/imap_failure_category.h"
#include "mail/gateway/imap_operation_failure.h"
#include "mail/gateway/imap_session_pool.h"
#include "mail/gateway/message_metadata.h"
#include "mail/gateway/message_read_path.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

namespace veltrano::gateway {

namespace detail {

template <typename Body, typename Argument>
using BodyResult = typename std::invoke_result_t<Body &, Argument>::value_type;

// The body as a function without a result; the result goes into `result`.
// Both must outlive every call of the returned function.
template <typename Argument, typename T, typename Body>
std::function<QCoro::Task<void>(Argument)> storingResult(Body &body, std::optional<T> &result)
{
    return [&body, &result](Argument argument) -> QCoro::Task<void> {
        auto running = body(std::forward<Argument>(argument));
        result.emplace(co_await std::move(running));
    };
}

} // namespace detail

class MailGateway {
public:
    // The work of one Graph call, given the access token.
    using GraphBody = std::function<QCoro::Task<void>(QString accessToken)>;

    // Without a resolver accounts are used exactly as passed. Does no I/O
    // and cannot fail.
    explicit MailGateway(AccountResolver accountResolver = {}, MailGatewayOptions options = {});
    MailGateway(const MailGateway &) = delete;
    MailGateway &operator=(const MailGateway &) = delete;

    // The resolver's account, or the account itself without a resolver
    // (_resolved). Failures pass unchanged.
    QCoro::Task<ClientAccount> resolved(ClientAccount account, bool forceRefresh = false) const;

    // `body`: (imap::ImapSession &) -> QCoro::Task<T>; gives T.
    template <typename Body>
    auto imap(ClientAccount account, Body body, std::optional<QString> operation = std::nullopt)
        -> QCoro::Task<detail::BodyResult<Body, imap::ImapSession &>>
    {
        using T = detail::BodyResult<Body, imap::ImapSession &>;
        if constexpr (std::is_void_v<T>) {
            auto running = runImap(std::move(account), ImapBody(std::move(body)), std::move(operation));
            co_await std::move(running);
        } else {
            std::optional<T> result;
            auto running = runImap(std::move(account), detail::storingResult<imap::ImapSession &>(body, result),
                                   std::move(operation));
            co_await std::move(running);
            co_return std::move(*result);
        }
    }

    template <typename Body>
    auto imapBrowse(ClientAccount account, Body body, std::optional<QString> operation = std::nullopt,
                    bool verifyConnection = false) -> QCoro::Task<detail::BodyResult<Body, imap::ImapSession &>>
    {
        using T = detail::BodyResult<Body, imap::ImapSession &>;
        if constexpr (std::is_void_v<T>) {
            auto running = _pool.run(std::move(account), ImapBody(std::move(body)), std::move(operation),
                                     verifyConnection);
            co_await std::move(running);
        } else {
            std::optional<T> result;
            auto running = _pool.run(std::move(account), detail::storingResult<imap::ImapSession &>(body, result),
                                     std::move(operation), verifyConnection);
            co_await std::move(running);
            co_return std::move(*result);
        }
    }

    // `body`: (QString accessToken) -> QCoro::Task<T>; gives T.
    template <typename Body>
    auto graphRead(ClientAccount account, Body body) -> QCoro::Task<detail::BodyResult<Body, QString>>
    {
        using T = detail::BodyResult<Body, QString>;
        if constexpr (std::is_void_v<T>) {
            auto running = runGraph(std::move(account), GraphBody(std::move(body)));
            co_await std::move(running);
        } else {
            std::optional<T> result;
            auto running = runGraph(std::move(account), detail::storingResult<QString>(body, result));
            co_await std::move(running);
            co_return std::move(*result);
        }
    }

    // Records "graph_mail_failure" and gives the user's failure.
    static MailFailure graphFailure(const graph::GraphMailException &exception)
    {
        return gateway::graphFailure(exception);
    }
    // Also used by the instant-mail watcher with the stage "authenticate".
    static QString imapConnectionFailureCategory(const std::exception &error, const QString &stage)
    {
        return gateway::imapConnectionFailureCategory(error, stage);
    }
    static QString imapAuthenticationResponseCode(const std::exception &error)
    {
        return gateway::imapAuthenticationResponseCode(error);
    }

    // Tells the pool how many IMAP accounts exist: it keeps up to the larger
    // of 5 and their number of sessions. Closes nothing.
    void configureBrowseAccounts(const QList<ClientAccount> &accounts) { _pool.configureBrowseAccounts(accounts); }
    // After the pooled operations queued before it, closes every pooled
    // session and forgets the remembered message metadata. The gateway may
    // be used again afterwards.
    QCoro::Task<void> closeBrowsing();
    // The pool itself: its selection belongs to the pooled operation running.
    ImapSessionPool &browsePool() { return _pool; }

    // ---- Opening messages (message_read_path.h) ----
    // The item with its body, formatted body and attachments; one download
    // per message for concurrent readers.
    QCoro::Task<MailItem> read(ClientAccount account, MailItem item)
    {
        return _readPath.read(std::move(account), std::move(item));
    }
    // Reading ahead: nothing when the message is not read ahead.
    QCoro::Task<std::optional<MailItem>> prefetchBody(ClientAccount account, MailItem item)
    {
        return _readPath.prefetchBody(std::move(account), std::move(item));
    }
    // The message downloaded again, attachments with their bytes.
    QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem item)
    {
        return _readPath.downloadAttachments(std::move(account), std::move(item));
    }
    // What header listings remembered per message (UID, flags, size and
    // body structure), keyed by messageKey(); the read path uses it to skip
    // the structure fetch and to gate read-ahead.
    MessageMetadataCache &messageMetadata() { return _messageMetadata; }
    // ---- end of opening messages ----

private:
    QCoro::Task<void> runImap(ClientAccount account, ImapBody body, std::optional<QString> operation);
    QCoro::Task<void> runGraph(ClientAccount account, GraphBody body);

    GatewayContext _context;
    ImapConnector _connector;
    ImapSessionPool _pool;
    GraphClients _graph;

    // ---- Opening messages ----
    MessageMetadataCache _messageMetadata;
    MessageReadPath _readPath{*this, _graph.reader, _messageMetadata};
};

} // namespace veltrano::gateway
