#pragma once
// A message access for mail window tests. Bodies are served from a table by
// identity key (a message without an entry comes back with its body loaded
// as it was), older pages from a queue, failures from a queue served before
// any answer, and calls can be held until the test releases them. Every
// call is recorded as "read <key>", "older <folder> <uid>", "flag <key>
// read=<0|1|-> starred=<0|1|->", "move <key> <destination>", "delete <key>",
// "download <key>", "flagMany <key,key…> read=… starred=…", "moveMany
// <key,key…> <destination>", "deleteMany <key,key…>", "createFolder <name>",
// "renameFolder <folder> <name>", "deleteFolder <folder>", "emptyTrash
// <path>"; a held call is recorded when it starts and "done <call>"
// when it ends.

#include "domain/mail_failure.h"
#include "mail/access/message_access.h"
#include "support/scripted_answers.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace veltrano::test {

class ScriptedMessageAccess : public MessageAccess,
                              public ScriptedAnswers,
                              public std::enable_shared_from_this<ScriptedMessageAccess> {
public:
    QHash<QString, MailItem> bodies;     // by identity key
    QHash<QString, MailItem> downloads;  // by identity key
    std::deque<MailSearchResult> olderPages;

    QCoro::Task<MailItem> read(ClientAccount, MailItem message) override
    {
        auto self = shared_from_this();
        const QString call = QStringLiteral("read ") + message.identityKey();
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
        co_return bodies.value(message.identityKey(), message.copyWith({.bodyLoaded = true}));
    }
    QCoro::Task<MailSearchResult> olderMessages(ClientAccount, QString folder, qint64 beforeUid, qint64) override
    {
        auto self = shared_from_this();
        const QString call = QStringLiteral("older %1 %2").arg(folder).arg(beforeUid);
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
        if (olderPages.empty())
            co_return MailSearchResult({}, false);
        MailSearchResult page = olderPages.front();
        olderPages.pop_front();
        co_return page;
    }
    QCoro::Task<void> flag(ClientAccount, MailItem message, std::optional<bool> read,
                           std::optional<bool> starred) override
    {
        auto self = shared_from_this();
        const auto mark = [](std::optional<bool> v) { return v ? QString::number(*v ? 1 : 0) : QStringLiteral("-"); };
        const QString call =
            QStringLiteral("flag %1 read=%2 starred=%3").arg(message.identityKey(), mark(read), mark(starred));
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
    }
    QCoro::Task<void> move(ClientAccount, MailItem message, QString destination) override
    {
        auto self = shared_from_this();
        const QString call = QStringLiteral("move %1 %2").arg(message.identityKey(), destination);
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
    }
    QCoro::Task<void> deletePermanently(ClientAccount, MailItem message) override
    {
        auto self = shared_from_this();
        const QString call = QStringLiteral("delete ") + message.identityKey();
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
    }
    QCoro::Task<void> flagMany(ClientAccount, QList<MailItem> messages, std::optional<bool> read,
                               std::optional<bool> starred) override
    {
        const QString call = QStringLiteral("flagMany %1 read=%2 starred=%3").arg(keysOf(messages), mark(read), mark(starred));
        auto answering = answerCall(call);
        co_await std::move(answering);
    }
    QCoro::Task<void> moveMany(ClientAccount, QList<MailItem> messages, QString destination) override
    {
        auto answering = answerCall(QStringLiteral("moveMany %1 %2").arg(keysOf(messages), destination));
        co_await std::move(answering);
    }
    QCoro::Task<void> deletePermanentlyMany(ClientAccount, QList<MailItem> messages) override
    {
        auto answering = answerCall(QStringLiteral("deleteMany ") + keysOf(messages));
        co_await std::move(answering);
    }
    QCoro::Task<void> createFolder(ClientAccount, QString name) override
    {
        auto answering = answerCall(QStringLiteral("createFolder ") + name);
        co_await std::move(answering);
    }
    QCoro::Task<void> renameFolder(ClientAccount, QString folder, QString newName) override
    {
        auto answering = answerCall(QStringLiteral("renameFolder %1 %2").arg(folder, newName));
        co_await std::move(answering);
    }
    QCoro::Task<void> deleteEmptyFolder(ClientAccount, QString folder) override
    {
        auto answering = answerCall(QStringLiteral("deleteFolder ") + folder);
        co_await std::move(answering);
    }
    QCoro::Task<int> emptyTrash(ClientAccount, QString trashPath) override
    {
        auto answering = answerCall(QStringLiteral("emptyTrash ") + trashPath);
        co_await std::move(answering);
        co_return 0;
    }
    QCoro::Task<MailItem> downloadAttachments(ClientAccount, MailItem message) override
    {
        auto self = shared_from_this();
        const QString call = QStringLiteral("download ") + message.identityKey();
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
        co_return downloads.value(message.identityKey(), message);
    }

private:
    static QString mark(std::optional<bool> v) { return v ? QString::number(*v ? 1 : 0) : QStringLiteral("-"); }
    static QString keysOf(const QList<MailItem> &messages)
    {
        QStringList keys;
        for (const MailItem &message : messages)
            keys.append(message.identityKey());
        return keys.join(u',');
    }
    QCoro::Task<void> answerCall(QString call)
    {
        auto self = shared_from_this();
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
    }
};

} // namespace veltrano::test
