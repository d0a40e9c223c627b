#pragma once
// The mail access of a build whose gateway does not yet offer the list
// operations: every mail operation fails with a MailFailure that says so,
// and the session care does nothing.

#include "domain/mail_failure.h"
#include "mail/access/mail_access.h"

namespace veltrano {

class UnavailableMailAccess : public MailAccess {
public:
    static QString sentence() { return QStringLiteral("Mail access is not available in this build."); }

    // Coroutines, so that the failure comes with the awaited result.
    QCoro::Task<QList<MailFolder>> folders(ClientAccount) override
    {
        throw MailFailure(sentence());
        co_return {};
    }
    QCoro::Task<QList<MailItem>> messages(ClientAccount, QString) override
    {
        throw MailFailure(sentence());
        co_return {};
    }
    QCoro::Task<void> verify(ClientAccount) override
    {
        throw MailFailure(sentence());
        co_return;
    }
    void configureBrowseAccounts(const QList<ClientAccount> &) override {}
    QCoro::Task<void> closeBrowsing() override { co_return; }

    static MailAccessFactory factory()
    {
        return [](MailAccountResolver) { return std::make_shared<UnavailableMailAccess>(); };
    }
};

} // namespace veltrano
