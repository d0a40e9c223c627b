/*
 * Adapts MailboxRecordSync to one MailboxSetting. Each static entry point maps the setting to its
 * record kind with mailboxRecordKind and forwards to the MailboxRecordSync function of the same
 * name. open then wraps the resulting flow together with the setting, which is kept in _setting.
 */
#include "sync/settings_sync/imap_settings_sync.h"

namespace veltrano {

ImapSettingsSync::ImapSettingsSync(MailboxRecordSync flow, MailboxSetting setting)
    : MailboxRecordSync(std::move(flow)), _setting(setting)
{
}

QCoro::Task<ImapSettingsSync> ImapSettingsSync::open(ClientStore &store, gateway::MailGateway &gateway,
                                                     ClientAccount account, QString keyText, MailboxSetting setting,
                                                     RandomSource &random)
{
    auto opening = MailboxRecordSync::open(store, gateway, std::move(account), std::move(keyText),
                                           mailboxRecordKind(setting), random);
    co_return ImapSettingsSync(co_await std::move(opening), setting);
}

ImapExperiment ImapSettingsSync::deriveSubKey(const ImapExperiment &mailboxKey, MailboxSetting setting)
{
    return MailboxRecordSync::deriveSubKey(mailboxKey, mailboxRecordKind(setting));
}

ImapExperiment ImapSettingsSync::ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText,
                                           MailboxSetting setting)
{
    return MailboxRecordSync::ownSubKey(store, account, keyText, mailboxRecordKind(setting));
}

} // namespace veltrano
