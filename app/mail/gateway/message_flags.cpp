/*
 * Changes the read and starred marks of one message or of a batch. Both entry points branch on the
 * account. Graph accounts go through _flagGraph, which sends one mutation per mark with a token
 * obtained from graphRead. IMAP accounts run a body on the gateway's browse session; the body
 * first selects the listed folder under the message's UIDVALIDITY, then sends UID STORE commands
 * through storeMark.
 */
#include "mail/gateway/message_flags.h"

#include "mail/gateway/folder_selection.h"
#include "mail/gateway/listed_messages.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"

namespace veltrano::gateway {

using imap::ImapSession;
using imap::SequenceSet;

namespace {

// UID STORE of +FLAGS or -FLAGS with one flag.
QCoro::Task<void> storeMark(ImapSession &session, SequenceSet uids, QString flag, bool set)
{
    imap::StoreRequest request;
    // Add sets the flag and Remove clears it; the message's other flags are left untouched.
    request.mode = set ? imap::StoreRequest::Mode::Add : imap::StoreRequest::Mode::Remove;
    request.flags = QStringList{std::move(flag)};
    auto storing = session.store(std::move(uids), std::move(request), true);
    co_await std::move(storing);
}

QString seen() { return QStringLiteral("\\Seen"); }
QString flagged() { return QStringLiteral("\\Flagged"); }

} // namespace

QCoro::Task<void> MessageFlags::flag(ClientAccount account, MailItem message, std::optional<bool> read,
                                     std::optional<bool> starred)
{
    if (isGraph(account)) {
        const std::optional<QString> &id = message.graphId();
        // A Graph message without an id cannot be addressed, so it is refused before any request
        // is sent.
        if (!id || id->isEmpty())
            throw refusal("Refresh this Microsoft message before changing it.");
        auto changing = _flagGraph(std::move(account), *id, read, starred);
        co_await std::move(changing);
        co_return;
    }
    const std::optional<quint32> uid = imapNumber(message.uid());
    // A UID that imapNumber does not accept is reported as a changed folder.
    if (!uid)
        throw folderChangedFailure();
    // The lambda captures by reference; this holds because it is awaited through imapBrowse inside
    // this coroutine's frame.
    auto body = [&](ImapSession &session) -> QCoro::Task<void> {
        auto selecting = selectListedFolder(session, message.folder(), message.validity(), &_gateway.browsePool(),
                                            isYahoo(account));
        co_await std::move(selecting);
        if (read) {
            auto storing = storeMark(session, SequenceSet::single(*uid), seen(), *read);
            co_await std::move(storing);
        }
        if (starred) {
            auto storing = storeMark(session, SequenceSet::single(*uid), flagged(), *starred);
            co_await std::move(storing);
        }
    };
    auto running = _gateway.imapBrowse(account, std::move(body));
    co_await std::move(running);
}

QCoro::Task<void> MessageFlags::flagMany(ClientAccount account, QList<MailItem> messages, std::optional<bool> read,
                                         std::optional<bool> starred)
{
    // Comparing has_value() refuses both a request with two marks and a request with none; for
    // example, read=true with starred=true is refused.
    if (messages.isEmpty() || messages.size() > kMaxBatchMessages || read.has_value() == starred.has_value())
        throw refusal("Choose 1 to 100 messages and one flag action.");
    if (isGraph(account)) {
        // Without ids the whole batch is refused. Otherwise the requests go one at a time, in the
        // order the list gives.
        const std::optional<QStringList> ids = distinctGraphIds(messages);
        if (!ids)
            throw refusal("Refresh the selected Microsoft messages.");
        for (const QString &id : *ids) {
            auto changing = _flagGraph(account, id, read, starred);
            co_await std::move(changing);
        }
        co_return;
    }
    // imapBatch yields the shared folder, its UIDVALIDITY and the UID set, or nullopt, in which
    // case nothing is sent.
    const std::optional<ImapBatch> batch = imapBatch(messages);
    if (!batch)
        throw refusal("The selected messages changed. Refresh and select them again.");
    auto body = [&](ImapSession &session) -> QCoro::Task<void> {
        auto selecting =
            selectListedFolder(session, batch->folder, batch->validity, &_gateway.browsePool(), isYahoo(account));
        co_await std::move(selecting);
        // One UID STORE covers the whole set. Because exactly one mark is present, `read` alone
        // picks both the flag and its value.
        auto storing = storeMark(session, batch->uidSet(), read ? seen() : flagged(), read ? *read : *starred);
        co_await std::move(storing);
    };
    auto running = _gateway.imapBrowse(account, std::move(body));
    co_await std::move(running);
}

QCoro::Task<void> MessageFlags::_flagGraph(ClientAccount account, QString messageId, std::optional<bool> read,
                                           std::optional<bool> starred)
{
    // The callback captures by reference and is awaited here, so messageId and the marks outlive
    // it. If the read request succeeds and the flagged request fails, the read state stays
    // changed.
    auto changing = _gateway.graphRead(std::move(account), [&](QString accessToken) -> QCoro::Task<void> {
        if (read) {
            auto request = _graph.mutations.setRead(accessToken, messageId, *read);
            co_await std::move(request);
        }
        if (starred) {
            auto request = _graph.mutations.setFlagged(accessToken, messageId, *starred);
            co_await std::move(request);
        }
    });
    co_await std::move(changing);
}

} // namespace veltrano::gateway
