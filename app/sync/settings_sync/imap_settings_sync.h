#pragma once
// Keeps one setting (the sender name, or the device's appearance) the same
// on every device that holds the account's mailbox key: the mailbox-record
// flow (mailbox_record_sync.h) for the setting's record, with the setting's
// payload rules and descriptions (mailbox_setting.h).

#include "sync/settings_sync/mailbox_record_sync.h"
#include "sync/settings_sync/mailbox_setting.h"

namespace veltrano {

class ImapSettingsSync : public MailboxRecordSync {
public:
    static QCoro::Task<ImapSettingsSync> open(ClientStore &store, gateway::MailGateway &gateway,
                                              ClientAccount account, QString keyText, MailboxSetting setting,
                                              RandomSource &random = RandomSource::secure());

    MailboxSetting setting() const { return _setting; }

    json::Json validate(const json::Json &value) const { return validateMailboxSetting(_setting, value); }
    QString describe(const json::Json &record) const { return describeMailboxSetting(_setting, payload(record)); }
    QString describeValue(const json::Json &value) const { return describeMailboxSetting(_setting, value); }

    static ImapExperiment deriveSubKey(const ImapExperiment &mailboxKey, MailboxSetting setting);
    static ImapExperiment ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText,
                                    MailboxSetting setting);

private:
    ImapSettingsSync(MailboxRecordSync flow, MailboxSetting setting);

    MailboxSetting _setting;
};

} // namespace veltrano
