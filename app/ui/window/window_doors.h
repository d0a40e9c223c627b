#pragma once
// The screens the mail window opens that belong to other parts of the
// program. A door that is not set leaves its button disabled: the button is
// there, but never pretends to work.

#include "domain/draft.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <functional>

namespace veltrano::ui {

struct ComposeRequest {
    std::optional<MailItem> reply{};
    bool replyAll = false;
    bool forward = false;
    std::optional<Draft> draft{};
};

struct WindowDoors {
    std::function<void(ComposeRequest)> compose;
    std::function<void()> addAccount;
    std::function<void()> manageAccount;
    std::function<void()> settings;
    std::function<void()> about;
    std::function<void()> accountBackup;
    std::function<void()> signatureSync;
    std::function<void()> newFolder;
    std::function<void(MailFolder)> renameFolder;
    std::function<void(MailFolder)> deleteEmptyFolder;
    std::function<void()> emptyTrash;
    std::function<void(QString query)> onlineSearch;
    std::function<void()> reviewProviderConflicts;
    std::function<void(Draft)> deleteDraft;
};

} // namespace veltrano::ui
