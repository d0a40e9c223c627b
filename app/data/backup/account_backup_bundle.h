#pragma once
// What reading an account backup gives: every part already checked, except
// the appearance part, which the importer normalises itself.

#include "core/json.h"
#include "data/settings/client_record.h"
#include "domain/client_account.h"

#include <QList>
#include <QString>

#include <map>
#include <vector>

namespace veltrano {

class AccountBackupBundle {
public:
    AccountBackupBundle(QList<ClientAccount> accounts, std::vector<ClientRecord> records, json::Json appearance,
                        std::map<QString, QString> mailboxKeys)
        : _accounts(std::move(accounts)), _records(std::move(records)), _appearance(std::move(appearance)),
          _mailboxKeys(std::move(mailboxKeys))
    {
    }

    // With credentials, in file order.
    const QList<ClientAccount> &accounts() const { return _accounts; }
    // Identity and signature records, in file order.
    const std::vector<ClientRecord> &records() const { return _records; }
    // An object; not yet validated.
    const json::Json &appearance() const { return _appearance; }
    // Account id -> the text of that account's mailbox key.
    const std::map<QString, QString> &mailboxKeys() const { return _mailboxKeys; }

private:
    QList<ClientAccount> _accounts;
    std::vector<ClientRecord> _records;
    json::Json _appearance;
    std::map<QString, QString> _mailboxKeys;
};

} // namespace veltrano
