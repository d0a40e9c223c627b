#pragma once
// The texts shown for a folder and for a subject.

#include "domain/mail_folder.h"

#include <QString>

namespace veltrano {

// "Inbox" and "Sent" for those roles; an ordinary folder whose name spells a
// role (a custom "Archive" beside the server's declared archive) gets
// " (custom folder)" after its name; otherwise the name as it is.
QString mailboxFolderLabel(const MailFolder &folder);

// The subject, or "(No subject)" when it is blank.
QString mailSubjectLabel(const QString &subject);

} // namespace veltrano
