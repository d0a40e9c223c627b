/*
 * Tests nestedNavigationFolders, which turns a flat folder list into navigation order with a depth
 * for each entry. laidOut renders each entry as its path indented two spaces per level, so one
 * string list checks order and nesting together. The table covers several rules: sibling order
 * with role folders (INBOX first, Trash last), any path delimiter, non-selectable parents, telling
 * a child by its name and excluding Drafts. A second test lays out a 3001-level chain.
 */
#include "ui/workspace/folder_nesting.h"

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

// Folders are selectable unless stated otherwise; a role is set only where a case needs one.
MailFolder box(const QString &path, const QString &name, const QString &role = {}, bool selectable = true)
{
    return MailFolder(path, name, role, selectable, std::nullopt);
}

QStringList laidOut(const QList<MailFolder> &folders)
{
    QStringList out;
    // Depth 2 gives four spaces, as in "    A.B.C".
    for (const NestedFolder &nested : nestedNavigationFolders(folders))
        out.append(QString(nested.depth * 2, u' ') + nested.folder.path());
    return out;
}

TEST(FolderNesting, NestedFoldersSitUnderTheirParentInFamiliarOrder)
{
    // A folder counts as a child only when its name is the last part of its path after the
    // parent's. That is why "Projects.2024", named "Projects.2024", stays at the top level, and
    // why the non-selectable "Empty", which has no shown child, is dropped.
    const struct {
        const char *what;
        QList<MailFolder> folders;
        QStringList expected;
    } cases[] = {
        {"children follow their parent, siblings by name",
         {box("Zeta", "Zeta"), box("Projects/Launch", "Launch"), box("INBOX", "INBOX", "inbox"),
          box("Projects", "Projects"), box("Projects/Budget", "Budget"), box("Trash", "Trash", "trash")},
         {"INBOX", "Projects", "  Projects/Budget", "  Projects/Launch", "Zeta", "Trash"}},
        {"any delimiter, several levels",
         {box("A", "A"), box("A.B", "B"), box("A.B.C", "C")},
         {"A", "  A.B", "    A.B.C"}},
        {"a non-selectable parent stays as a heading only with a shown child",
         {box("Work", "Work", {}, false), box("Work/Q1", "Q1"), box("Empty", "Empty", {}, false)},
         {"Work", "  Work/Q1"}},
        {"a name that is not the path's last part is no child",
         {box("Projects", "Projects"), box("Projects.2024", "Projects.2024"), box("ProjectsX", "X")},
         {"Projects", "Projects.2024", "ProjectsX"}},
        {"Drafts and what is under it stay out",
         {box("Drafts", "Drafts", "drafts"), box("Drafts/Old", "Old"), box("INBOX", "INBOX", "inbox"),
          box("INBOX/Receipts", "Receipts")},
         {"INBOX", "  INBOX/Receipts"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(laidOut(c.folders), c.expected) << c.what;
}

TEST(FolderNesting, DeepNestingNeedsNoRecursion)
{
    // Builds "n", "n/n", "n/n/n" and so on: 3001 folders, each one level under the one before.
    QList<MailFolder> folders;
    QString path = QStringLiteral("n");
    folders.append(box(path, QStringLiteral("n")));
    for (int i = 0; i < 3000; ++i) {
        path += QStringLiteral("/n");
        folders.append(box(path, QStringLiteral("n")));
    }
    const QList<NestedFolder> laid = nestedNavigationFolders(folders);
    // Every folder is kept, and depth counts levels below the top, so the 3001st folder sits at
    // depth 3000.
    ASSERT_EQ(laid.size(), folders.size());
    EXPECT_EQ(laid.last().depth, 3000);
}

} // namespace
} // namespace veltrano::test
