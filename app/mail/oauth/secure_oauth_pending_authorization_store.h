#pragma once
// The pending-authorization record in secure storage. This application
// never writes one: it reads a record that is present and removes it once
// the sign-in it belongs to has been answered or has expired. Secure
// storage is only read (absent = nothing) and deleted here.

#include "mail/oauth/pending_oauth_authorization.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrano {

class SecureStore;

class SecureOAuthPendingAuthorizationStore {
public:
    static constexpr char16_t kMicrosoftKey[] = u"veltrano.oauth.pending.microsoft.v1";
    static constexpr qsizetype kMaxStoredCharacters = 4'096;

    // The store must outlive this object and its calls.
    SecureOAuthPendingAuthorizationStore(SecureStore &store, QString key) : _store(&store), _key(std::move(key)) {}

    // The record, or nothing when the key is absent. A stored text of more
    // than 4,096 characters, one that is not a JSON object, or an invalid
    // record fails with OAuthFailure "The saved mail sign-in request is
    // invalid." and stays in storage. Secure-storage failures pass on.
    QCoro::Task<std::optional<PendingOAuthAuthorization>> read() const;

    // Deletes the record only when it belongs to the sign-in of `state`; a
    // record of another sign-in, or none, leaves storage unchanged. The
    // failures of read() pass on.
    QCoro::Task<void> clear(QString state) const;

private:
    SecureStore *_store;
    QString _key;
};

} // namespace veltrano
