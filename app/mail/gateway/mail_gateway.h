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
//       access token; after a 401, when there is a resolver, the account
//       with the refused token is resolved again with a forced refresh and
//       the body runs once more. A GraphMailException that ends the call becomes the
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
// Changes to mail.
#include "mail/gateway/folder_management.h"
#include "mail/gateway/imap_mutation_failure.h"
#include "mail/gateway/message_flags.h"
#include "mail/gateway/message_moves.h"
#include "mail/gateway/permanent_deletes.h"
// Provider drafts.
#include "mail/gateway/provider_draft_download.h"
#include "mail/gateway/provider_draft_history.h"
#include "mail/gateway/provider_draft_pruning.h"
#include "mail/gateway/provider_draft_transport.h"
// Folders, message lists, search and sending.
#include "domain/mail_attachment.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"
#include "domain/reply_context.h"
#include "mail/gateway/graph_page_links.h"
#include "mail/gateway/message_metadata.h"
#include "mail/gateway/search_uids.h"
// Settings records.
#include "mail/gateway/settings_records.h"
#include "mail/smtp/smtp_session.h"
#include "mail/gateway/message_read_path.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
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
    // session and forgets the remembered header metadata. The gateway may be
    // used again afterwards.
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
    // body structure), keyed by metadataKey(); the read path uses it to skip
    // the structure fetch and to gate read-ahead.
    MessageMetadataCache &messageMetadata() { return _messageMetadata; }
    // ---- end of opening messages ----
    // ---- Changes to mail: moves (message_moves.h), read and starred marks
    // (message_flags.h), permanent deletes and empty Trash
    // (permanent_deletes.h), the user's own folders (folder_management.h).
    // Every failure is a MailFailure whose sentence is for the user.

    // A move to another folder of the account: the IMAP path, or the Graph
    // folder id. MailMoveUncertain when it began but could not be confirmed.
    QCoro::Task<void> move(ClientAccount account, MailItem message, QString destination)
    {
        return _moves.move(std::move(account), std::move(message), std::move(destination));
    }
    // 1 to 100 messages of one folder.
    QCoro::Task<void> moveMany(ClientAccount account, QList<MailItem> messages, QString destination)
    {
        return _moves.moveMany(std::move(account), std::move(messages), std::move(destination));
    }
    static QString imapMutationFailureCategory(const std::exception &failure)
    {
        return gateway::imapMutationFailureCategory(failure);
    }
    // Sets each mark that is given, the read mark first.
    QCoro::Task<void> flag(ClientAccount account, MailItem message, std::optional<bool> read,
                           std::optional<bool> starred = std::nullopt)
    {
        return _flags.flag(std::move(account), std::move(message), read, starred);
    }
    // Exactly one mark on 1 to 100 messages of one folder.
    QCoro::Task<void> flagMany(ClientAccount account, QList<MailItem> messages, std::optional<bool> read,
                               std::optional<bool> starred)
    {
        return _flags.flagMany(std::move(account), std::move(messages), read, starred);
    }
    QCoro::Task<void> deletePermanently(ClientAccount account, MailItem message)
    {
        return _deletes.deletePermanentlyMany(std::move(account), QList<MailItem>{std::move(message)});
    }
    // 1 to 100 messages of the provider's Trash folder.
    QCoro::Task<void> deletePermanentlyMany(ClientAccount account, QList<MailItem> messages)
    {
        return _deletes.deletePermanentlyMany(std::move(account), std::move(messages));
    }
    // Gives how many messages the Trash folder held.
    QCoro::Task<int> emptyTrash(ClientAccount account, QString trashPath)
    {
        return _deletes.emptyTrash(std::move(account), std::move(trashPath));
    }
    QCoro::Task<void> createFolder(ClientAccount account, QString name)
    {
        return _folders.createFolder(std::move(account), std::move(name));
    }
    // `folder`: the IMAP path or the Graph folder id.
    QCoro::Task<void> renameFolder(ClientAccount account, QString folder, QString newName)
    {
        return _folders.renameFolder(std::move(account), std::move(folder), std::move(newName));
    }
    QCoro::Task<void> deleteEmptyFolder(ClientAccount account, QString folder)
    {
        return _folders.deleteEmptyFolder(std::move(account), std::move(folder));
    }
    // ---- End of changes to mail.
    // ---- Provider drafts (provider_draft_transport.h).

    // The one Drafts folder of the account, on the pooled session
    // ("draft_target") or through Graph.
    QCoro::Task<ProviderDraftTarget> inspectProviderDraftTarget(ClientAccount account)
    {
        return _providerDrafts.inspectTarget(std::move(account));
    }
    // Stores the revision unless a verified copy exists; the UIDs of the
    // copies seen afterwards. IMAP on a one-shot session.
    QCoro::Task<ProviderDraftReceipt> uploadProviderDraft(ClientAccount account, ProviderDraftTarget target,
                                                          ProviderDraftUpload upload)
    {
        return _providerDrafts.upload(std::move(account), std::move(target), std::move(upload));
    }
    // The validated history of the Drafts folder (provider_draft_history.h):
    // its marked messages and, for the tracked ids (32 lower-case hex) and
    // every draft id met, the deletion records of the history folder.
    QCoro::Task<ProviderDraftIndex> readProviderDraftIndex(ClientAccount account, ProviderDraftTarget target,
                                                           QStringList tracked)
    {
        return _providerDraftHistory.readIndex(std::move(account), std::move(target), std::move(tracked));
    }
    // Up to 50 marked messages above the cursor (0..4,294,967,295), on the
    // pooled session ("draft_page").
    QCoro::Task<ProviderDraftPage> readProviderDraftPage(ClientAccount account, ProviderDraftTarget target,
                                                         std::int64_t cursor)
    {
        return _providerDraftHistory.readPage(std::move(account), std::move(target), cursor);
    }
    // The one head of the draft (or the head named by `revision`), every
    // copy read and compared, restored (provider_draft_download.h); IMAP
    // on the pooled session ("draft_body").
    QCoro::Task<ProviderDraftContents> downloadProviderDraftHead(ClientAccount account, ProviderDraftIndex index,
                                                                 QString draftId,
                                                                 std::optional<QString> revision = std::nullopt)
    {
        return _providerDraftDownload.downloadHead(std::move(account), std::move(index), std::move(draftId),
                                                   std::move(revision));
    }
    // Removes (IMAP, at most 10, on a one-shot session) or moves to deleted
    // items (Graph, at most 50) what the index proves superseded
    // (provider_draft_pruning.h); the number removed or moved.
    QCoro::Task<int> pruneProviderDraftHistory(ClientAccount account, ProviderDraftIndex index)
    {
        return _providerDraftPruning.prune(std::move(account), std::move(index));
    }
    static QList<std::int64_t> providerDraftPrunableUids(const ProviderDraftIndex &index, int maxDeletes,
                                                         const QSet<QString> &kept = {})
    {
        return ProviderDraftPruning::prunableUids(index, maxDeletes, kept);
    }
    // The folder "Veltrano Draft History" when it exists (never on Graph).
    QCoro::Task<std::optional<ProviderDraftTarget>> inspectProviderDraftHistoryTarget(ClientAccount account)
    {
        return _providerDraftHistory.inspectHistoryTarget(std::move(account));
    }
    // ---- End of provider drafts.
    // ---- Folders, message lists, search and sending ------------------------
    // Implemented in folder_listing.cpp, message_lists.cpp, mail_search.cpp
    // and sending.cpp. IMAP folder paths holding control characters are
    // refused before anything is sent ("Refresh the folder list and choose
    // the folder again.", not transient; a refresh refuses its items'
    // identities instead).

    // The account's folders, in the server's order (Graph: the reader's
    // folder tree). A failed IMAP LIST is retried once on a fresh session
    // when transient; the inbox unread count is unknown when STATUS fails.
    QCoro::Task<QList<MailFolder>> folders(ClientAccount account);
    // The newest page (at most 50) of the folder's headers, newest first.
    // For Graph it restarts the folder's paging.
    QCoro::Task<QList<MailItem>> messages(ClientAccount account, QString folder);
    // The page of up to 50 headers below `beforeUid` (IMAP: the smallest UID
    // shown and its UIDVALIDITY; Graph: 0 and 0, the remembered link is
    // followed).
    QCoro::Task<MailSearchResult> olderMessages(ClientAccount account, QString folder, qint64 beforeUid,
                                                qint64 uidValidity);
    // Fresh flags and headers of the loaded messages (at most 500, of one
    // folder and UIDVALIDITY) that the server still holds.
    QCoro::Task<QList<MailItem>> refreshLoadedHeaders(ClientAccount account, QString folder, QList<MailItem> loaded);
    // The newest 100 messages of an IMAP folder whose text holds the query.
    QCoro::Task<MailSearchResult> search(ClientAccount account, QString folder, QString query);
    // See search_uids.h.
    static UidSearch searchUids(QByteArrayView answer, qint64 after = 0, bool ascending = false, int limit = 100)
    {
        return gateway::searchUids(answer, after, ascending, limit);
    }
    // Sends the message; gives the warning "SMTP accepted the message, but a
    // Sent-folder copy could not be saved. Do not resend." when only its
    // Sent copy failed. Bcc comes before Cc.
    QCoro::Task<std::optional<QString>> send(ClientAccount account, QString to, QString subject, QString body,
                                             QList<MailAttachment> attachments, QString bcc, QString cc,
                                             std::optional<QString> html, ReplyContext replyContext);
    // Proves that the account works: its folders, then (IMAP accounts) an
    // SMTP sign-in.
    QCoro::Task<void> verify(ClientAccount account);
    // verify() on a gateway of its own without a resolver, closed afterwards.
    static QCoro::Task<void> verifyFreshCredentials(ClientAccount account, MailGatewayOptions options = {});
    const MailGatewayOptions &options() const { return _context.options(); }
    // A connected, signed-in SMTP session; the caller closes it.
    QCoro::Task<std::unique_ptr<smtp::SmtpSession>> smtp(ClientAccount account);

    // One read on the pooled session; a transient failure other than a
    // sign-in refusal runs it once more on a one-shot session named
    // `operation` + "_retry". `body` as for imap().
    template <typename Body>
    auto imapRead(ClientAccount account, Body body, QString operation, bool verifyConnection = false)
        -> QCoro::Task<detail::BodyResult<Body, imap::ImapSession &>>
    {
        using T = detail::BodyResult<Body, imap::ImapSession &>;
        std::optional<T> result;
        auto running = runImapRead(std::move(account), detail::storingResult<imap::ImapSession &>(body, result),
                                   std::move(operation), verifyConnection);
        co_await std::move(running);
        co_return std::move(*result);
    }

    // ---- Settings records of the mailbox settings sync (settings_records.h).
    QCoro::Task<void> appendEncryptedTest(ClientAccount account, QString group, QString text)
    {
        return _settingsRecords.appendEncryptedTest(std::move(account), std::move(group), std::move(text));
    }
    QCoro::Task<ImapTestChanges> readEncryptedTestChanges(ClientAccount account, QString group,
                                                          std::optional<std::int64_t> uidValidity,
                                                          std::int64_t afterUid)
    {
        return _settingsRecords.readEncryptedTestChanges(std::move(account), std::move(group), uidValidity, afterUid);
    }
    QCoro::Task<QStringList> readEncryptedTests(ClientAccount account, QString group)
    {
        return _settingsRecords.readEncryptedTests(std::move(account), std::move(group));
    }

    const MessageMetadataCache &messageMetadata() const { return _messageMetadata; }

private:
    QCoro::Task<void> runImapRead(ClientAccount account, ImapBody body, QString operation, bool verifyConnection);
    QCoro::Task<QList<MailItem>> imapMessages(ClientAccount account, QString folder);

    GraphPageLinks _graphNextPages;
    MessageMetadataCache _messageMetadata;
    // ---- end of folders, message lists, search and sending -----------------

private:
    QCoro::Task<void> runImap(ClientAccount account, ImapBody body, std::optional<QString> operation);
    QCoro::Task<void> runGraph(ClientAccount account, GraphBody body);

    GatewayContext _context;
    ImapConnector _connector;
    ImapSessionPool _pool;
    GraphClients _graph;
    // Changes to mail; they run through the runners above.
    MessageMoves _moves{*this, _context.clock(), _graph};
    MessageFlags _flags{*this, _graph};
    PermanentDeletes _deletes{*this, _graph};
    FolderManagement _folders{*this, _graph};
    // Opening messages.
    MessageReadPath _readPath{*this, _graph.reader, _messageMetadata};
    ProviderDraftTransport _providerDrafts{*this, _graph};
    SettingsRecords _settingsRecords{*this, _graph};
    ProviderDraftHistory _providerDraftHistory{*this, _graph};
    ProviderDraftDownload _providerDraftDownload{*this, _graph};
    ProviderDraftPruning _providerDraftPruning{*this, _context.clock(), _graph};
};

} // namespace veltrano::gateway
