#pragma once
// The record transport of the mailbox settings sync: sealed records
// (envelope texts of at most 8,192 characters, opaque here) stored as
// messages in the user's own mailbox and read back by group.
//
// IMAP: the ordinary folder "Veltrano Test", created on first use, one
// message per record, marked with the header "X-Veltrano-Experiment:
// <group>" (settings_record_message.h). Stores run on a one-shot session;
// reads on the pooled browse session under the operation name
// "settings_history", one page of at most 50 records after a checkpoint
// (UIDVALIDITY, highest UID read), every message sized (at most 16,384
// bytes) before its body is fetched with BODY.PEEK. Nothing is ever deleted.
// Microsoft Graph: the hidden folder of GraphSettingsApi; every read is a
// full read, so its only checkpoint is (nothing or 1, 0).
//
// Failures: FormatError "Invalid experiment." for a group that is not 32
// lower-case hex digits and "Test record too large." for a text over 8,192
// characters, before any network work; otherwise MailFailures that are not
// transient with the sentences below, and the gateway runners' own
// (mail_gateway.h). A failed read changes nothing; the caller keeps its
// checkpoint.

#include "domain/client_account.h"
#include "mail/gateway/graph_clients.h"
#include "mail/imap/imap_session.h"
#include "mail/settings/imap_test_changes.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrano::gateway {

class MailGateway;

class SettingsRecords {
public:
    static constexpr int pageSize = 50;

    // Both must outlive this object.
    SettingsRecords(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    QCoro::Task<void> appendEncryptedTest(ClientAccount account, QString group, QString text);
    // One page of records after the checkpoint.
    QCoro::Task<ImapTestChanges> readEncryptedTestChanges(ClientAccount account, QString group,
                                                          std::optional<std::int64_t> uidValidity,
                                                          std::int64_t afterUid);
    // Every record of the group (collectImapChanges from the start).
    QCoro::Task<QStringList> readEncryptedTests(ClientAccount account, QString group);

private:
    MailGateway &_gateway;
    GraphClients &_graph;
};

// FormatError "Invalid experiment." unless the group is 32 lower-case hex.
void checkExperimentGroup(const QString &group);

// True for Yahoo's IMAP server, which does not search by header reliably:
// its records are filtered by group here instead.
bool filtersSettingsRecordsHere(const ClientAccount &account);

// The IMAP store on a signed-in session: LIST, CREATE "Veltrano Test" when
// it is missing, APPEND the record message with \Seen.
QCoro::Task<void> appendSettingsRecord(imap::ImapSession &session, QString group, QString text);

// The IMAP page read on a signed-in session. With `filterHere` the search
// leaves out the header criterion and messages of other groups are skipped
// (their UIDs still move the checkpoint). A failing step records
// "imap_settings_step_failure" with `providerHost` and "<step>_<kind>".
QCoro::Task<ImapTestChanges> readSettingsRecordPage(imap::ImapSession &session, QString group,
                                                    std::optional<std::int64_t> uidValidity, std::int64_t afterUid,
                                                    bool filterHere, QString providerHost);

} // namespace veltrano::gateway
