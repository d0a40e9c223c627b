#pragma once
// A mail window state over a workspace on real stores: one password account
// "a1" with an inbox (unread count known), Sent, Archive, Trash and a
// custom folder, the list loaded from the scripted mail access, and a
// scripted message access, confirmations, file dialogs and folder dialog.

#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_file_dialogs.h"
#include "support/scripted_message_access.h"
#include "ui/workspace/mail_window_state.h"
#include "workspace_fixture.h"

#include <deque>

namespace veltrano::test {

inline MailItem unread(MailItem item) { return item.copyWith({.read = false}); }
inline MailItem withBody(MailItem item, const QString &body) { return item.copyWith({.body = body}); }

class MailWindowFixture : public WorkspaceFixture {
protected:
    const ClientAccount a1 = passwordAccount("a1");

    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        storeAccounts({a1});
        access->folderLists["a1"] = {folder("INBOX", "inbox", 3), folder("Sent", "sent"),
                                     folder("Archive", "archive"), folder("Projects"), folder("Trash", "trash", 0)};
    }

    void TearDown() override
    {
        window.reset();
        WorkspaceFixture::TearDown();
    }

    // Starts the workspace with these inbox headers (newest first) and the
    // window state over it.
    void open(const QList<MailItem> &inbox)
    {
        access->pages[{"a1", "INBOX"}] = inbox;
        startWorkspace();
        runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
        window = std::make_unique<MailWindowState>(MailWindowState::Inputs{
            .workspace = *state,
            .access = messages,
            .confirms = confirms,
            .files = files,
            .chooseFolder = [this](QList<MailFolder> candidates,
                                   QString title) -> QCoro::Task<std::optional<QString>> {
                offered = candidates;
                chooserTitles.append(title);
                if (chooserOpen) {
                    const async::SharedOutcome<bool> open = *chooserOpen;
                    co_await open;
                }
                std::optional<QString> answer;
                if (!chosenFolders.empty()) {
                    answer = chosenFolders.front();
                    chosenFolders.pop_front();
                }
                co_return answer;
            },
            .askFolderName = [this](MailWindowState::FolderNameRequest request)
                -> QCoro::Task<std::optional<QString>> {
                nameRequests.append(request);
                std::optional<QString> answer;
                if (!folderNames.empty()) {
                    answer = folderNames.front();
                    folderNames.pop_front();
                }
                co_return answer;
            },
        });
    }

    const MailItem *loaded(qint64 uid) const
    {
        for (const MailItem &item : state->mailboxView().messages()) {
            if (item.uid() == uid)
                return &item;
        }
        return nullptr;
    }
    std::optional<qint64> unreadIn(const QString &path) const
    {
        for (const MailFolder &f : state->mailboxView().folders()) {
            if (f.path() == path)
                return f.unreadCount();
        }
        return std::nullopt;
    }
    // Keeps the workspace busy until the returned gate is set.
    std::shared_ptr<async::SharedOutcome<bool>> holdBusy()
    {
        auto gate = std::make_shared<async::SharedOutcome<bool>>();
        busyRuns.push_back(state->run([gate]() -> QCoro::Task<void> { co_await *gate; }));
        return gate;
    }

    std::shared_ptr<ScriptedMessageAccess> messages = std::make_shared<ScriptedMessageAccess>();
    ScriptedConfirmDialogs confirms;
    ScriptedFileDialogs files;
    std::deque<std::optional<QString>> chosenFolders;
    QList<MailFolder> offered;
    QStringList chooserTitles;
    // While set, the folder dialog stays open until it is given a value.
    std::optional<async::SharedOutcome<bool>> chooserOpen;
    // Answers of the folder name dialog, in order; none left: cancelled.
    std::deque<std::optional<QString>> folderNames;
    QList<MailWindowState::FolderNameRequest> nameRequests;
    std::unique_ptr<MailWindowState> window;
    std::deque<QCoro::Task<void>> busyRuns;
};

} // namespace veltrano::test
