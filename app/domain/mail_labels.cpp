/*
 * Derives display labels: a folder is named by its declared role first, then marked when its name
 * only looks like a role, and a blank subject gets a placeholder.
 */
#include "domain/mail_labels.h"

#include "core/white_space.h"
#include "domain/mailbox_roles.h"

namespace veltrano {

QString mailboxFolderLabel(const MailFolder &folder)
{
    if (folder.role() == QLatin1String("inbox"))
        return QStringLiteral("Inbox");
    if (folder.role() == QLatin1String("sent"))
        return QStringLiteral("Sent");
    // Applies only to a folder with no declared role whose name, or its path when the name is
    // blank, infers one. An ordinary "Archive" thus shows as "Archive (custom folder)".
    if (folder.role().isEmpty() && !inferMailboxRole(folder.name(), folder.path()).isEmpty())
        return folder.name() + QStringLiteral(" (custom folder)");
    return folder.name();
}

QString mailSubjectLabel(const QString &subject)
{
    // Only the emptiness test uses the trimmed text; a subject that is not blank is returned
    // untrimmed.
    return trimWhiteSpace(subject).isEmpty() ? QStringLiteral("(No subject)") : subject;
}

} // namespace veltrano
