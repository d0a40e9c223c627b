#pragma once
// A mail access for workspace and start-up tests: folder lists and header
// pages served from tables, failures served in order, and calls held until
// the test releases them, so a test can act while a request "is on the
// network". Every call is recorded as "folders <id>", "messages <id>
// <path>", "verify <id>", "closeBrowsing".
//
//   auto access = std::make_shared<ScriptedMailAccess>();
//   access->folderLists["a1"] = {...};
//   access->hold();               // the next calls wait
//   ... start a refresh ...
//   access->release();            // they answer now

#include "core/async/shared_outcome.h"
#include "domain/mail_failure.h"
#include "mail/access/mail_access.h"

#include <QHash>
#include <QStringList>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace veltrano::test {

class ScriptedMailAccess : public MailAccess, public std::enable_shared_from_this<ScriptedMailAccess> {
public:
    QHash<QString, QList<MailFolder>> folderLists;               // by account id
    QHash<std::pair<QString, QString>, QList<MailItem>> pages;   // by (account id, folder path)
    std::deque<std::exception_ptr> failures;                     // served before any answer
    QStringList calls;
    QList<ClientAccount> configured;
    // The resolver the factory was given.
    MailAccountResolver resolver;

    // Every call made from now on waits until release().
    void hold() { _held.emplace(); }
    void release()
    {
        if (_held)
            _held->setValue(true);
        _held.reset();
    }
    // Calls waiting for release().
    int waiting() const { return _waiting; }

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
    QCoro::Task<void> verify(ClientAccount account) override
    {
        auto self = shared_from_this();
        auto answering = answer(QStringLiteral("verify ") + account.id());
        co_await std::move(answering);
    }
    void configureBrowseAccounts(const QList<ClientAccount> &accounts) override { configured = accounts; }
    QCoro::Task<void> closeBrowsing() override
    {
        auto self = shared_from_this();
        auto answering = answer(QStringLiteral("closeBrowsing"));
        co_await std::move(answering);
    }

private:
    QCoro::Task<void> answer(QString call)
    {
        calls.append(call);
        if (_held) {
            const async::SharedOutcome<bool> held = *_held;
            ++_waiting;
            co_await held;
            --_waiting;
        }
        if (!failures.empty()) {
            const std::exception_ptr failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
    }

    std::optional<async::SharedOutcome<bool>> _held;
    int _waiting = 0;
};

} // namespace veltrano::test
