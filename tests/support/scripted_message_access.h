#pragma once
// A message access for mail window tests. Bodies are served from a table by
// identity key (a message without an entry comes back with its body loaded
// as it was), older pages from a queue, failures from a queue served before
// any answer, and calls can be held until the test releases them. Every
// call is recorded as "read <key>", "older <folder> <uid>", "flag <key>
// read=<0|1|-> starred=<0|1|->", "move <key> <destination>", "delete <key>",
// "download <key>"; a held call is recorded when it starts and "done <call>"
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
    QCoro::Task<MailItem> downloadAttachments(ClientAccount, MailItem message) override
    {
        auto self = shared_from_this();
        const QString call = QStringLiteral("download ") + message.identityKey();
        auto answering = answer(call);
        co_await std::move(answering);
        done(call);
        co_return downloads.value(message.identityKey(), message);
    }

};

} // namespace veltrano::test
