#pragma once
// The sidebar's folders laid out as the server nests them: each folder
// right under its parent, indented one level deeper, siblings in the
// familiar order. The folder list carries no hierarchy delimiter, so a
// parent is recognised by its path: P is F's parent when F's path is P's
// path, one delimiter character (not a letter or digit) and F's own name.
//
// The navigation rule stays: Drafts and non-selectable folders are left
// out, except that a non-selectable parent with a shown folder under it is
// kept as a heading (its tile disabled), so the nesting stays visible.

#include "domain/mail_folder.h"

#include <QList>

namespace veltrano {

struct NestedFolder {
    MailFolder folder;
    int depth = 0; // 0 at the top level
};

QList<NestedFolder> nestedNavigationFolders(const QList<MailFolder> &folders);

} // namespace veltrano
