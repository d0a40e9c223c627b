#pragma once
// A mail access for workspace and start-up tests: folder lists and header
// pages served from tables, failures served in order, and calls held until
// the test releases them, so a test can act while a request "is on the
// network". Every call is recorded as "folders <id>", "messages <id>
// <path>", "refreshLoadedHeaders <id> <path> <count>", "read <id> <path>
// <identity key>" (also "prefetchBody" and
// "downloadAttachments"), "verify <id>", "closeBrowsing".
//
//   auto access = std::make_shared<ScriptedMailAccess>();
//   access->folderLists["a1"] = {...};
//   access->hold();               // the next calls wait
//   ... start a refresh ...
//   access->release();            // they answer now

#include "domain/mail_failure.h"
#include "mail/access/mail_access.h"
#include "support/scripted_answers.h"

#include <QHash>
#include <QMap>
#include <QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace veltrano::test {

class ScriptedMailAccess : public MailAccess,
                           public ScriptedAnswers,
                           public std::enable_shared_from_this<ScriptedMailAccess> {
public:
    QHash<QString, QList<MailFolder>> folderLists;               // by account id
    QHash<std::pair<QString, QString>, QList<MailItem>> pages;   // by (account id, folder path)
    // Messages as read, by (account id, folder path, identity key): read and
    // downloadAttachments answer them or fail, prefetchBody answers them or
    // nothing.
    QMap<std::tuple<QString, QString, QString>, MailItem> readMessages;
    // What refreshLoadedHeaders makes of each loaded message; empty: the
    // message as loaded.
    std::function<MailItem(const MailItem &)> refreshed;
    QList<ClientAccount> configured;
    // The accounts verify() was given, in order.
    QList<ClientAccount> verified;
    // How many of them came through verifyFreshCredentials().
    int freshVerifications = 0;
    // The resolver the factory was given.
    MailAccountResolver resolver;


    static MailAccessFactory factoryOf(std::shared_ptr<ScriptedMailAccess> access)
    {
        return [access](MailAccountResolver resolver) {
            access->resolver = std::move(resolver);
            return std::static_pointer_cast<MailAccess>(access);
        };
    }

    QCoro::Task<QList<MailFolder>> folders(ClientAccount account) override
    {
        auto self = shared_from_this();
        auto answering = answer(QStringLiteral("folders ") + account.id());
        co_await std::move(answering);
        co_return folderLists.value(account.id());
    }
    QCoro::Task<QList<MailItem>> messages(ClientAccount account, QString folderPath) override
    {
        auto self = shared_from_this();
        auto answering = answer(QStringLiteral("messages %1 %2").arg(account.id(), folderPath));
        co_await std::move(answering);
        co_return pages.value({account.id(), folderPath});
    }
    QCoro::Task<QList<MailItem>> refreshLoadedHeaders(ClientAccount account, QString folderPath,
                                                      QList<MailItem> loaded) override
    {
        auto self = shared_from_this();
        auto answering =
            answer(QStringLiteral("refreshLoadedHeaders %1 %2 %3").arg(account.id(), folderPath).arg(loaded.size()));
        co_await std::move(answering);
        if (refreshed) {
            for (MailItem &item : loaded)
                item = refreshed(item);
        }
        co_return loaded;
    }
    QCoro::Task<MailItem> read(ClientAccount account, MailItem message) override
    {
        auto reading = readMessage(QStringLiteral("read"), std::move(account), std::move(message));
        co_return co_await std::move(reading);
    }
    QCoro::Task<std::optional<MailItem>> prefetchBody(ClientAccount account, MailItem message) override
    {
        auto self = shared_from_this();
        const auto key = std::make_tuple(account.id(), message.folder(), message.identityKey());
        auto answering = answer(QStringLiteral("prefetchBody %1 %2 %3").arg(account.id(), message.folder(),
                                                                            message.identityKey()));
        co_await std::move(answering);
        const auto found = readMessages.constFind(key);
        co_return found == readMessages.constEnd() ? std::nullopt : std::optional<MailItem>(*found);
    }
    QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem message) override
    {
        auto reading = readMessage(QStringLiteral("downloadAttachments"), std::move(account), std::move(message));
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> verify(ClientAccount account) override
    {
        auto self = shared_from_this();
        verified.append(account);
        auto answering = answer(QStringLiteral("verify ") + account.id());
        co_await std::move(answering);
    }
    // Answers as verify() does ("verify <id>"); also counted apart.
    QCoro::Task<void> verifyFreshCredentials(ClientAccount account) override
    {
        auto self = shared_from_this();
        ++freshVerifications;
        auto verifying = verify(std::move(account));
        co_await std::move(verifying);
    }
    void configureBrowseAccounts(const QList<ClientAccount> &accounts) override { configured = accounts; }
    QCoro::Task<void> closeBrowsing() override
    {
        auto self = shared_from_this();
        auto answering = answer(QStringLiteral("closeBrowsing"));
        co_await std::move(answering);
    }

private:
    QCoro::Task<MailItem> readMessage(QString operation, ClientAccount account, MailItem message)
    {
        auto self = shared_from_this();
        const auto key = std::make_tuple(account.id(), message.folder(), message.identityKey());
        auto answering = answer(QStringLiteral("%1 %2 %3 %4").arg(operation, account.id(), message.folder(),
                                                                 message.identityKey()));
        co_await std::move(answering);
        const auto found = readMessages.constFind(key);
        if (found == readMessages.constEnd())
            throw MailFailure(QStringLiteral("The scripted mailbox has no such message."));
        co_return *found;
    }
};

} // namespace veltrano::test
