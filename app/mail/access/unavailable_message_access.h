/*
 * Each override of MessageAccess is a coroutine whose first statement throws a MailFailure
 * carrying sentence(). No request is made, and the caller meets the failure where it awaits the
 * task. The class holds no state, so every call fails the same way, in any order and however often
 * it is repeated. The co_return after each throw is never reached; it only gives the body a value
 * of the declared result type.
 */
#pragma once
// The message access of a build whose gateway does not yet read messages or
// change them for the window: every operation fails with a MailFailure that
// says so.

#include "domain/mail_failure.h"
#include "mail/access/message_access.h"

namespace veltrano {

class UnavailableMessageAccess : public MessageAccess {
public:
    // Same text as UnavailableMailAccess::sentence, so list operations and message operations
    // report one message.
    static QString sentence() { return QStringLiteral("Mail access is not available in this build."); }

    // Coroutines, so that the failure comes with the awaited result.
    QCoro::Task<MailItem> read(ClientAccount, MailItem) override
    {
        throw MailFailure(sentence());
        // Never returned; MailItem({}) only matches the declared result type, as do the other
        // values after each throw below.
        co_return MailItem({});
    }
    QCoro::Task<MailSearchResult> olderMessages(ClientAccount, QString, qint64, qint64) override
    {
        throw MailFailure(sentence());
        co_return MailSearchResult({}, false);
    }
    QCoro::Task<void> flag(ClientAccount, MailItem, std::optional<bool>, std::optional<bool>) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> move(ClientAccount, MailItem, QString) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> deletePermanently(ClientAccount, MailItem) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> flagMany(ClientAccount, QList<MailItem>, std::optional<bool>, std::optional<bool>) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> moveMany(ClientAccount, QList<MailItem>, QString) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> deletePermanentlyMany(ClientAccount, QList<MailItem>) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> createFolder(ClientAccount, QString) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> renameFolder(ClientAccount, QString, QString) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<void> deleteEmptyFolder(ClientAccount, QString) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    QCoro::Task<int> emptyTrash(ClientAccount, QString) override
    {
        throw MailFailure(sentence());
        // The throw ends the coroutine first, so emptyTrash never reports a count, not even zero.
        co_return 0;
    }
    QCoro::Task<MailItem> downloadAttachments(ClientAccount, MailItem) override
    {
        throw MailFailure(sentence());
        co_return MailItem({});
    }
};

} // namespace veltrano
