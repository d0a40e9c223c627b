#include "ui/workspace/folder_nesting.h"

#include "domain/mailbox_roles.h"

#include <QHash>

#include <utility>

namespace veltrano {

namespace {

// The one path F's parent can have: F's path without its own name and the
// delimiter before it; empty when the path does not end in the name.
QString parentPathOf(const MailFolder &folder)
{
    const QString &path = folder.path();
    const qsizetype cut = path.size() - folder.name().size() - 1;
    if (folder.name().isEmpty() || cut <= 0 || !QStringView(path).endsWith(folder.name()) ||
        path.at(cut).isLetterOrNumber())
        return {};
    return path.left(cut);
}

} // namespace

QList<NestedFolder> nestedNavigationFolders(const QList<MailFolder> &folders)
{
    // Drafts and its sub-folders never show: the local Drafts entry stands
    // in their place.
    const QList<MailFolder> visible = visibleMailboxFolders(folders);
    const qsizetype n = visible.size();
    QHash<QString, qsizetype> byPath;
    for (qsizetype i = 0; i < n; ++i)
        byPath.insert(visible[i].path(), i);
    QList<qsizetype> parent(n, -1);
    for (qsizetype i = 0; i < n; ++i) {
        const QString parentPath = parentPathOf(visible[i]);
        if (!parentPath.isEmpty())
            parent[i] = byPath.value(parentPath, -1);
    }
    const auto underDrafts = [&](qsizetype i) {
        for (qsizetype k = i; k >= 0; k = parent[k]) {
            if (visible[k].role() == QLatin1String("drafts"))
                return true;
        }
        return false;
    };
    QList<bool> kept(n, false);
    for (qsizetype i = 0; i < n; ++i) {
        if (!visible[i].selectable() || underDrafts(i))
            continue;
        // A shown folder keeps its ancestors as headings.
        for (qsizetype k = i; k >= 0 && !kept[k]; k = parent[k])
            kept[k] = true;
    }
    QHash<qsizetype, QList<qsizetype>> children;
    QList<qsizetype> roots;
    for (qsizetype i = 0; i < n; ++i) {
        if (!kept[i])
            continue;
        if (parent[i] >= 0)
            children[parent[i]].append(i);
        else
            roots.append(i);
    }
    QList<NestedFolder> laid;
    // Depth first with a stack of its own (a server may nest deeply), in
    // the familiar order of `visible` among siblings.
    QList<std::pair<qsizetype, int>> pending;
    for (auto root = roots.crbegin(); root != roots.crend(); ++root)
        pending.append({*root, 0});
    while (!pending.isEmpty()) {
        const auto [i, depth] = pending.takeLast();
        laid.append({visible[i], depth});
        const QList<qsizetype> below = children.value(i);
        for (auto child = below.crbegin(); child != below.crend(); ++child)
            pending.append({*child, depth + 1});
    }
    return laid;
}

} // namespace veltrano
