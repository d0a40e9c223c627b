#include "ui/workspace/mail_window_state.h"

#include "domain/mail_labels.h"
#include "ui/workspace/draft_list_deletion.h"

namespace veltrano {

MailWindowState::MailWindowState(Inputs inputs, QObject *parent)
    : QObject(parent), _workspace(inputs.workspace), _confirms(inputs.confirms),
      _list(_workspace, inputs.access, _workspace.mailboxView(), _workspace.workspaceReading(),
            _workspace.workspaceAccounts(), _workspace.workspaceSyncStatus()),
      _reader({.workspace = _workspace,
               .view = _workspace.mailboxView(),
               .reading = _workspace.workspaceReading(),
               .accounts = _workspace.workspaceAccounts(),
               .offlineCopy = _workspace.offlineCopy(),
               .inbox = _workspace.inboxObservation(),
               .syncStatus = _workspace.workspaceSyncStatus(),
               .access = inputs.access,
               .files = inputs.files,
               .linkRereadHost = std::move(inputs.linkRereadHost)}),
      _actions({.workspace = _workspace,
                .view = _workspace.mailboxView(),
                .reading = _workspace.workspaceReading(),
                .accounts = _workspace.workspaceAccounts(),
                .offlineCopy = _workspace.offlineCopy(),
                .inbox = _workspace.inboxObservation(),
                .list = _list,
                .access = inputs.access,
                .confirms = inputs.confirms,
                .chooseFolder = std::move(inputs.chooseFolder)}),
      _folders({.workspace = _workspace,
                .view = _workspace.mailboxView(),
                .reading = _workspace.workspaceReading(),
                .accounts = _workspace.workspaceAccounts(),
                .offlineCopy = _workspace.offlineCopy(),
                .inbox = _workspace.inboxObservation(),
                .mailboxRefresh = _workspace.mailboxRefresh(),
                .access = inputs.access,
                .confirms = inputs.confirms,
                .askFolderName = std::move(inputs.askFolderName)})
{
    connect(&_reader, &MessageReader::notice, this, &MailWindowState::notice);
}

MailWindowState::~MailWindowState() = default;

QCoro::Task<void> MailWindowState::chooseFolder(QString path)
{
    if (_workspace.busy())
        co_return;
    _list.clearFilters();
    _reader.forgetFailure();
    auto choosing = _workspace.mailboxRefresh().changeFolder(std::move(path));
    co_await std::move(choosing);
}

QCoro::Task<void> MailWindowState::deleteDraft(Draft draft)
{
    return deleteListedDraft(_workspace, _confirms, std::move(draft));
}

QString MailWindowState::folderName() const
{
    WorkspaceState &w = _workspace;
    if (w.mailboxView().showsLocalDrafts())
        return QStringLiteral("Drafts");
    for (const MailFolder &folder : w.mailboxView().folders()) {
        if (folder.path() == w.mailboxView().currentFolder())
            return mailboxFolderLabel(folder);
    }
    return QStringLiteral("Inbox");
}

bool MailWindowState::showsTrash() const
{
    for (const MailFolder &folder : _workspace.mailboxView().folders()) {
        if (folder.path() == _workspace.mailboxView().currentFolder() && folder.role() == QStringLiteral("trash"))
            return true;
    }
    return false;
}

QString MailWindowState::statusLine() const
{
    WorkspaceState &w = _workspace;
    if (!w.workspaceAccounts().selected())
        return QStringLiteral("Connect an email account to begin");
    QStringList parts{w.workspaceSyncStatus().mailStatus()};
    parts.append(w.mailboxView().showingSavedCopies() ? QStringLiteral("saved copies")
                                        : QStringLiteral("%1 messages loaded").arg(w.mailboxView().messages().size()));
    if (!w.workspaceSyncStatus().syncStatus().isEmpty())
        parts.append(w.workspaceSyncStatus().syncStatus());
    if (!w.offlineCopy().storageStatus().isEmpty())
        parts.append(w.offlineCopy().storageStatus());
    return parts.join(QStringLiteral(" \u00b7 "));
}

QCoro::Task<void> MailWindowState::refresh()
{
    WorkspaceState &w = _workspace;
    if (w.busy())
        co_return;
    auto running = w.run([&w] { return w.mailboxRefresh().refreshData(); });
    co_await std::move(running);
}

bool MailWindowState::back()
{
    WorkspaceState &w = _workspace;
    if (!w.mailboxView().selectionMode() && !w.workspaceReading().openedMessage())
        return true;
    if (w.busy())
        return false;
    if (w.mailboxView().selectionMode()) {
        _list.cancelSelection();
    } else {
        _reader.closeMessage();
    }
    return false;
}

} // namespace veltrano
