#pragma once
// The one failure of the Graph mail layer. It carries a snake_case code that
// callers classify (never its sentence) and, for an unexpected HTTP status,
// that status with the code "http_<status>". The gateway turns it into the
// user's MailFailure.

#include "core/errors.h"

#include <QString>

#include <optional>

namespace veltrano::graph {

class GraphMailException : public Failure {
public:
    explicit GraphMailException(QString code, std::optional<int> status = std::nullopt);

    // "http_<status>" with the status set: an operation met a status other
    // than its one success status.
    static GraphMailException unexpectedStatus(int status);

    const QString &code() const noexcept { return _code; }
    std::optional<int> status() const noexcept { return _status; }

private:
    QString _code;
    std::optional<int> _status;
};

// The fixed codes. Drafts and settings records add codes of their own.
namespace codes {
// Transports.
inline constexpr char invalidGraphUrl[] = "invalid_graph_url";
inline constexpr char invalidToken[] = "invalid_token";
inline constexpr char responseTooLarge[] = "response_too_large";
inline constexpr char networkFailure[] = "network_failure";
inline constexpr char invalidGraphRequest[] = "invalid_graph_request";
inline constexpr char mutationOutcomeUnknown[] = "mutation_outcome_unknown";
inline constexpr char sendOutcomeUnknown[] = "send_outcome_unknown";
// Reads.
inline constexpr char invalidResponse[] = "invalid_response";
inline constexpr char invalidNextPage[] = "invalid_next_page";
inline constexpr char invalidPageSize[] = "invalid_page_size";
inline constexpr char invalidId[] = "invalid_id";
inline constexpr char invalidFolderAlias[] = "invalid_folder_alias";
inline constexpr char invalidIdentity[] = "invalid_identity";
// The mail reader.
inline constexpr char folderTreeTooDeep[] = "folder_tree_too_deep";
inline constexpr char tooManyFolders[] = "too_many_folders";
inline constexpr char repeatedFolderPage[] = "repeated_folder_page";
inline constexpr char invalidGraphMessage[] = "invalid_graph_message";
// Changes and sending ("invalid_mime" also for a message the reader cannot
// decode).
inline constexpr char invalidMoveResponse[] = "invalid_move_response";
inline constexpr char invalidFolderName[] = "invalid_folder_name";
inline constexpr char invalidMime[] = "invalid_mime";
} // namespace codes

} // namespace veltrano::graph
