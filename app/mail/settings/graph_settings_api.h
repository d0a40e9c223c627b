#pragma once
// The settings records of a Microsoft Graph mailbox: one message per sealed
// record in a hidden top-level folder "Veltrano encrypted settings v1",
// created on first use and never renamed, moved or deleted here. A visible
// folder of that name is a conflict that stops all work; so are two hidden
// ones. Every call works on the live mailbox: nothing, not even the folder
// id, is kept between calls.
//
// Records are read back with their SHA-256 header checked
// (settings_record_message.h); one bad message of the group fails the whole
// read, since skipping it could hide a version. A store reads the folder
// first and stores a record only once, then reads again to prove the new
// message is there.
//
// Bounds: folder pages (2 MiB, 100 entries) at most 11; message pages (2 MiB,
// 100 entries) at most 21; message content 32 KiB; 1,000 records per group.
// Every failure is a GraphMailException: the codes below, "http_<status>"
// with the status for an unexpected answer, and the transports' own codes.

#include "core/json.h"
#include "mail/graph/graph_draft_api.h"
#include "mail/graph/graph_transports.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace veltrano::settings {

namespace graphSettingsCodes {
inline constexpr char invalidGroup[] = "invalid_settings_group";
inline constexpr char invalidRecord[] = "invalid_settings_record";
inline constexpr char duplicateFolder[] = "duplicate_settings_folder";
inline constexpr char folderNameConflict[] = "settings_folder_name_conflict";
inline constexpr char invalidFolderList[] = "invalid_settings_folder_list";
inline constexpr char tooManyFolders[] = "too_many_settings_folders";
inline constexpr char folderOutcomeUnknown[] = "settings_folder_outcome_unknown";
inline constexpr char invalidIndex[] = "invalid_settings_index";
inline constexpr char invalidId[] = "invalid_settings_id";
inline constexpr char historyLimit[] = "settings_history_limit";
inline constexpr char folderTooLarge[] = "settings_folder_too_large";
inline constexpr char invalidNextPage[] = "invalid_settings_next_page";
inline constexpr char invalidResponse[] = "invalid_settings_response";
inline constexpr char invalidMarker[] = "invalid_settings_marker";
inline constexpr char recordChanged[] = "settings_record_changed";
inline constexpr char recordNotVisible[] = "settings_record_not_visible";
} // namespace graphSettingsCodes

class GraphSettingsApi {
public:
    static constexpr qint64 maxPageBytes = 2'097'152;
    static constexpr qint64 maxRecordMessageBytes = 32'768;
    static constexpr int maxFolderPages = 11;
    static constexpr int maxMessagePages = 21;
    static constexpr std::size_t maxPageEntries = 100;
    static constexpr qsizetype maxRecords = 1000;

    // `drafts` creates the record messages; `http` reads; `mutations`
    // creates the folder.
    GraphSettingsApi(std::shared_ptr<graph::GraphHttpTransport> http,
                     std::shared_ptr<graph::GraphMutationTransport> mutations, graph::GraphDraftApi drafts);

    // Done when the record is stored or was already there.
    QCoro::Task<void> append(QString accessToken, QString email, QString group, QString record);
    // The id of the message created, or nothing when the folder already
    // held the same record.
    QCoro::Task<std::optional<QString>> appendWithReceipt(QString accessToken, QString email, QString group,
                                                          QString record);
    // The records of the group in the order of the folder's pages; empty
    // when there is no folder (none is created).
    QCoro::Task<QStringList> records(QString accessToken, QString group);
    // The folder's id; nothing when it does not exist and `create` is false.
    QCoro::Task<std::optional<QString>> folder(QString accessToken, bool create = false);

    // The mailbox address rule of the From and To lines: one "@" with text
    // on both sides, a "." inside the domain, and no white space, "<" or ">".
    static bool isMailboxAddress(const QString &email);

private:
    QCoro::Task<json::Json> _getJson(QUrl uri, QString accessToken);
    // The ids of every hidden folder of the settings name.
    QCoro::Task<QStringList> _candidates(QString accessToken);
    QCoro::Task<QString> _created(QString accessToken);

    std::shared_ptr<graph::GraphHttpTransport> _http;
    std::shared_ptr<graph::GraphMutationTransport> _mutations;
    graph::GraphDraftApi _drafts;
};

} // namespace veltrano::settings
