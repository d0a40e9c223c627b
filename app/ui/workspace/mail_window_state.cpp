#include "ui/workspace/mail_window_state.h"

#include "domain/mail_labels.h"
#include "ui/workspace/draft_list_deletion.h"

namespace veltrano {

MailWindowState::MailWindowState(Inputs inputs, QObject *parent)
    : QObject(parent), _workspace(inputs.workspace), _confirms(inputs.confirms), _list(inputs.workspace, inputs.access),
      _reader({.workspace = inputs.workspace,
               .access = inputs.access,
               .files = inputs.files,
               .linkRereadHost = std::move(inputs.linkRereadHost)}),
      _actions({.workspace = inputs.workspace,
                .list = _list,
                .access = inputs.access,
                .confirms = inputs.confirms,
                .chooseFolder = std::move(inputs.chooseFolder)}),
      _folders({.workspace = inputs.workspace,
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
    auto choosing = _workspace.changeFolder(std::move(path));
    co_await std::move(choosing);
}

QCoro::Task<void> MailWindowState::deleteDraft(Draft draft)
{
    return deleteListedDraft(_workspace, _confirms, std::move(draft));
}

QString MailWindowState::folderName() const
{
    const WorkspaceState &w = _workspace;
    if (w.showsLocalDrafts())
        return QStringLiteral("Drafts");
    for (const MailFolder &folder : w.folders()) {
        if (folder.path() == w.currentFolder())
            return mailboxFolderLabel(folder);
    }
    return QStringLiteral("Inbox");
}

bool MailWindowState::showsTrash() const
{
    for (const MailFolder &folder : _workspace.folders()) {
        if (folder.path() == _workspace.currentFolder() && folder.role() == QStringLiteral("trash"))
            return true;
    }
    return false;
}

QString MailWindowState::statusLine() const
{
    const WorkspaceState &w = _workspace;
    if (!w.selectedAccount())
        return QStringLiteral("Connect an email account to begin");
    QStringList parts{w.mailStatus()};
    parts.append(w.showingSavedCopies() ? QStringLiteral("saved copies")
                                        : QStringLiteral("%1 messages loaded").arg(w.messages().size()));
    if (!w.syncStatus().isEmpty())
        parts.append(w.syncStatus());
    if (!w.storageStatus().isEmpty())
        parts.append(w.storageStatus());
    return parts.join(QStringLiteral(" \u00b7 "));
}

QCoro::Task<void> MailWindowState::refresh()
{
    WorkspaceState &w = _workspace;
    if (w.busy())
        co_return;
    auto running = w.run([&w] { return w.refreshData(); });
    co_await std::move(running);
}

bool MailWindowState::back()
{
    WorkspaceState &w = _workspace;
    if (!w.selectionMode() && !w.openedMessage())
        return true;
    if (w.busy())
        return false;
    if (w.selectionMode()) {
        w.leaveSelection();
        w.redraw();
    } else {
        _reader.closeMessage();
    }
    return false;
}

} // namespace veltrano
