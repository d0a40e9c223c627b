/*
 * Creates, renames and deletes folders over IMAP or Microsoft Graph. Each public method only
 * dispatches on the account kind. The private forms first validate names locally, then read the
 * server's current folders to refuse protected folders and name clashes before changing anything.
 * Graph create and rename go through changeOrReadBack, which turns an outcome-unknown failure into
 * success only when a fresh read shows the change. IMAP deletion checks emptiness twice, with
 * STATUS and then EXAMINE, on the same session right before DELETE.
 */
#include "mail/gateway/folder_management.h"

#include "core/white_space.h"
#include "domain/mailbox_roles.h"
#include "mail/gateway/graph_folder_list.h"
#include "mail/gateway/listed_messages.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"

namespace veltrano::gateway {

using graph::GraphMailException;
using imap::ImapSession;
using imap::ListResponse;

namespace {

constexpr qsizetype kMaxNameLength = 255;

MailFailure alreadyExists() { return refusal("A folder with that name already exists."); }

// Clash tests are case-insensitive, so "Work" and "work" count as the same name.
bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool isInbox(const QString &path) { return sameName(path, QStringLiteral("INBOX")); }

// The application's own folders, by exact path.
bool isInternalFolder(const QString &path)
{
    // Exact comparison: a path that differs only in letter case is not internal by this test.
    return path == QStringView(kVeltranoInternalFolderPath) || path == QStringView(kDraftHistoryFolderPath);
}

bool hasQuoteOrBackslash(const QString &text)
{
    return text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\\'));
}

bool hasQuoteBackslashOrLineBreak(const QString &text)
{
    return hasQuoteOrBackslash(text) || text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// 1 to 255 characters, no control characters; over IMAP also no double
// quote or backslash.
bool isFolderName(const QString &name, bool imap)
{
    // For example, a 256-character name is refused everywhere, and a name containing a double
    // quote is refused only over IMAP.
    return !name.isEmpty() && name.size() <= kMaxNameLength && !containsControlCharacter(name)
        && !(imap && hasQuoteOrBackslash(name));
}

// The inbox (by attribute, or by a last path component of INBOX in any
// letter case), a special-use folder, or an internal folder.
bool isProtected(const ListResponse &mailbox)
{
    static const char16_t *const specialUse[] = {u"\\Inbox", u"\\Sent", u"\\Drafts",  u"\\Trash",
                                                 u"\\Archive", u"\\Junk", u"\\All", u"\\Flagged"};
    // Only the eight standard attributes are tested here, together with a last component named
    // INBOX in any case at any depth and the two internal paths.
    return std::any_of(std::begin(specialUse), std::end(specialUse),
                       [&](const char16_t *attribute) { return mailbox.hasAttribute(attribute); })
        || isInbox(mailbox.name()) || isInternalFolder(mailbox.path);
}

const MailFolder *folderWithId(const QList<MailFolder> &folders, const QString &id)
{
    const auto found =
        std::find_if(folders.begin(), folders.end(), [&](const MailFolder &f) { return f.path() == id; });
    // The pointer points into `folders` and is only valid while that list lives.
    return found == folders.end() ? nullptr : &*found;
}

// Runs a Graph change; when its outcome is unknown, `settled` (with the same
// token) decides from the mailbox whether it happened. Anything else, or a
// read-back that fails or finds nothing, leaves the change's own failure.
template <typename Change, typename Settled>
QCoro::Task<void> changeOrReadBack(QString accessToken, Change change, Settled settled)
{
    // Holds the change's outcome-unknown failure so that it can be rethrown if the read-back does
    // not confirm the change.
    std::exception_ptr unknown;
    try {
        auto changing = change(accessToken);
        co_await std::move(changing);
        co_return;
    } catch (const GraphMailException &failure) {
        // Any other Graph failure propagates unchanged, and so does any exception that is not a
        // GraphMailException, since only that type is caught.
        if (failure.code() != QLatin1String(graph::codes::mutationOutcomeUnknown))
            throw;
        unknown = std::current_exception();
    }
    bool happened = false;
    try {
        auto reading = settled(accessToken);
        happened = co_await std::move(reading);
    } catch (...) {
    }
    if (!happened)
        std::rethrow_exception(unknown);
}

} // namespace

QCoro::Task<void> FolderManagement::createFolder(ClientAccount account, QString name)
{
    auto creating = isGraph(account) ? _createGraph(std::move(account), std::move(name))
                                     : _createImap(std::move(account), std::move(name));
    co_await std::move(creating);
}

QCoro::Task<void> FolderManagement::_createImap(ClientAccount account, QString name)
{
    // The trimmed name must be there; the name as given must keep to the
    // rules (a tab at its end is still a control character).
    const QString trimmed = trimWhiteSpace(name).toString();
    // The trimmed name must be non-empty, but the rules apply to the name as given. " " is
    // refused, "Work\t" fails on its tab, and "Work " passes and is created as "Work".
    if (trimmed.isEmpty() || !isFolderName(name, true))
        throw refusal("Enter a valid folder name.");
    auto running = _gateway.imap(std::move(account), [&](ImapSession &session) -> QCoro::Task<void> {
        // The session confirms the new folder by listing it.
        auto creating = session.create(trimmed);
        co_await std::move(creating);
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderManagement::_createGraph(ClientAccount account, QString name)
{
    const QString trimmed = trimWhiteSpace(name).toString();
    // Unlike the IMAP form, Graph validates the trimmed name, so surrounding control characters
    // that trimming removes do not cause a refusal.
    if (!isFolderName(trimmed, false))
        throw refusal("Enter a valid folder name.");
    auto listing = graphFolderList(_gateway, _graph.reader, account);
    const QList<MailFolder> folders = co_await std::move(listing);
    // Refused before any change when any existing folder has the name in another letter case. This
    // also makes the read-back's name test able to identify the new folder.
    if (std::any_of(folders.begin(), folders.end(), [&](const MailFolder &f) { return sameName(f.name(), trimmed); }))
        throw alreadyExists();
    const QString accountId = account.id();
    auto running = _gateway.graphRead(std::move(account), [&](QString accessToken) {
        return changeOrReadBack(
            std::move(accessToken),
            [&](const QString &token) { return _graph.mutations.createFolder(token, trimmed); },
            [&](const QString &token) -> QCoro::Task<bool> {
                // No folder had the name before, so one that has it now is
                // the one this call created.
                auto reading = _graph.reader.folders(token, accountId);
                const QList<MailFolder> now = co_await std::move(reading);
                co_return std::any_of(now.begin(), now.end(),
                                      [&](const MailFolder &f) { return sameName(f.name(), trimmed); });
            });
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderManagement::renameFolder(ClientAccount account, QString folder, QString newName)
{
    auto renaming = isGraph(account) ? _renameGraph(std::move(account), std::move(folder), std::move(newName))
                                     : _renameImap(std::move(account), std::move(folder), std::move(newName));
    co_await std::move(renaming);
}

QCoro::Task<void> FolderManagement::_renameImap(ClientAccount account, QString path, QString newName)
{
    const QString trimmed = trimWhiteSpace(newName).toString();
    // Both ends are checked before connecting. Neither INBOX nor an internal folder can be
    // renamed, and no folder can be renamed to either; "inbox" as a new name is refused too.
    const bool internal = isInbox(path) || isInternalFolder(path) || isInbox(trimmed) || isInternalFolder(trimmed);
    if (!isFolderName(trimmed, true) || hasQuoteBackslashOrLineBreak(path) || internal)
        throw refusal("Choose a valid name for a custom folder.");
    // When the new name equals the current path exactly, nothing is sent and no session is used.
    if (trimmed == path)
        co_return;
    auto running = _gateway.imap(std::move(account), [&](ImapSession &session) -> QCoro::Task<void> {
        auto listing = listEveryMailbox(session);
        const QList<ListResponse> mailboxes = co_await std::move(listing);
        const auto folder = std::find_if(mailboxes.begin(), mailboxes.end(),
                                         [&](const ListResponse &entry) { return entry.path == path; });
        // The folder must appear by exact path in a fresh listing of every mailbox and must not be
        // protected, so a stale folder list gets a refusal rather than a server error.
        if (folder == mailboxes.end() || isProtected(*folder))
            throw refusal("Only custom folders can be renamed. Refresh the folder list.");
        // The folder itself counts, so a change of letter case alone is
        // refused too.
        if (std::any_of(mailboxes.begin(), mailboxes.end(),
                        [&](const ListResponse &entry) { return sameName(entry.path, trimmed); }))
            throw alreadyExists();
        // The trimmed name is sent as the complete new path, and the clash test above compared it
        // with complete paths. Renaming "Work/Old" to "New" therefore gives the path "New".
        auto renaming = session.rename(folder->path, trimmed);
        co_await std::move(renaming);
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderManagement::_renameGraph(ClientAccount account, QString folderId, QString newName)
{
    const QString trimmed = trimWhiteSpace(newName).toString();
    if (!isFolderName(trimmed, false))
        throw refusal("Choose a valid name for a custom folder.");
    auto listing = graphFolderList(_gateway, _graph.reader, account);
    const QList<MailFolder> folders = co_await std::move(listing);
    // Graph folders are found by id, which MailFolder keeps as its path.
    const MailFolder *folder = folderWithId(folders, folderId);
    // A folder with any role is refused, whatever the name, because roles mark the provider's own
    // folders.
    if (!folder || !folder->role().isEmpty())
        throw refusal("Only custom folders can be renamed. Refresh the folder list.");
    // Only an exact match is a no-op. Changing "work" to "Work" proceeds, because the clash test
    // below skips the folder itself.
    if (folder->name() == trimmed)
        co_return;
    if (std::any_of(folders.begin(), folders.end(),
                    [&](const MailFolder &f) { return f.path() != folderId && sameName(f.name(), trimmed); }))
        throw alreadyExists();
    auto running = _gateway.graphRead(std::move(account), [&](QString accessToken) {
        return changeOrReadBack(
            std::move(accessToken),
            [&](const QString &token) { return _graph.mutations.renameFolder(token, folderId, trimmed); },
            [&](const QString &token) -> QCoro::Task<bool> {
                auto reading = _graph.reader.folder(token, folderId);
                const graph::GraphFolder now = co_await std::move(reading);
                // The rename counts as done when the folder's display name now equals the new name
                // exactly.
                co_return now.displayName == trimmed;
            });
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderManagement::deleteEmptyFolder(ClientAccount account, QString folder)
{
    auto deleting = isGraph(account) ? _deleteGraph(std::move(account), std::move(folder))
                                     : _deleteImap(std::move(account), std::move(folder));
    co_await std::move(deleting);
}

QCoro::Task<void> FolderManagement::_deleteImap(ClientAccount account, QString path)
{
    // These checks run before connecting. The 255 limit applies here to the whole path.
    if (path.isEmpty() || path.size() > kMaxNameLength || hasQuoteBackslashOrLineBreak(path) || isInbox(path)
        || isInternalFolder(path))
        throw refusal("Choose an empty custom folder.");
    auto running = _gateway.imap(std::move(account), [&](ImapSession &session) -> QCoro::Task<void> {
        auto listing = listEveryMailbox(session);
        const QList<ListResponse> mailboxes = co_await std::move(listing);
        const auto folder = std::find_if(mailboxes.begin(), mailboxes.end(),
                                         [&](const ListResponse &entry) { return entry.path == path; });
        // Servers do not always send \HasChildren; a listed path below this
        // one is a subfolder all the same.
        const bool descendants = folder != mailboxes.end() && !folder->delimiter.isNull()
            && std::any_of(mailboxes.begin(), mailboxes.end(), [&](const ListResponse &entry) {
                   // The delimiter is appended before the prefix test, so with "/" the path "Work"
                   // finds "Work/Old" but not "Workshop".
                   return entry.path.startsWith(path + folder->delimiter);
               });
        if (folder == mailboxes.end() || isProtected(*folder) || folder->hasAttribute(u"\\HasChildren") || descendants)
            throw refusal("Only an empty custom folder without subfolders can be deleted.");
        // STATUS MESSAGES is the first emptiness test. It runs only after the listing checks have
        // passed.
        auto asking = session.status(path, QList<QByteArray>{QByteArrayLiteral("MESSAGES")});
        const QMap<QString, quint64> status = co_await std::move(asking);
        // An answer without a count says nothing about the folder being
        // empty; it may hold mail.
        const auto count = status.constFind(QStringLiteral("MESSAGES"));
        // An answer with no MESSAGES count is refused like a non-zero one.
        if (count == status.cend() || *count != 0)
            throw refusal("Move or delete every message in this folder before removing it.");
        // STATUS may answer from a cache, and mail may arrive after it: the
        // count that decides comes from opening the folder read-only on this
        // session (which had nothing selected) right before DELETE.
        auto examining = session.examine(path);
        const imap::SelectedMailbox opened = co_await std::move(examining);
        // EXISTS from EXAMINE is the count that decides; any message present at opening refuses
        // the delete.
        if (opened.exists != 0)
            throw refusal("Move or delete every message in this folder before removing it.");
        bool deleted = false;
        try {
            auto deleting = session.deleteMailbox(path);
            co_await std::move(deleting);
            deleted = true;
        } catch (...) {
        }
        // Every DELETE failure, whatever its cause, becomes this one refusal, and the server's own
        // reason is not passed on.
        if (!deleted)
            throw refusal("The folder could not be deleted. Refresh and check that it is empty.");
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderManagement::_deleteGraph(ClientAccount account, QString folderId)
{
    auto listing = graphFolderList(_gateway, _graph.reader, account);
    const QList<MailFolder> folders = co_await std::move(listing);
    const MailFolder *folder = folderWithId(folders, folderId);
    // A folder is refused when it is missing from the fresh list or has any role.
    if (!folder || !folder->role().isEmpty())
        throw refusal("Only empty custom folders can be deleted.");
    // `account` is copied rather than moved here, because the delete call below still needs it.
    auto reading = _gateway.graphRead(account, [&](QString accessToken) {
        return _graph.reader.folder(std::move(accessToken), folderId);
    });
    const graph::GraphFolder details = co_await std::move(reading);
    // Counts come from a fresh read by id, and both must be zero; a child folder refuses the
    // delete even when the folder holds no mail.
    if (details.totalItemCount != 0 || details.childFolderCount != 0)
        throw refusal("Move or delete every message and subfolder before removing this folder.");
    auto deleting = _gateway.graphRead(std::move(account), [&](QString accessToken) {
        // The delete is not wrapped in changeOrReadBack, so an outcome-unknown failure reaches the
        // caller as it is.
        return _graph.mutations.deleteFolder(std::move(accessToken), folderId);
    });
    co_await std::move(deleting);
}

} // namespace veltrano::gateway
