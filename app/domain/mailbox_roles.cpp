/*
 * Infers folder roles from names and orders folders for display. inferMailboxRole keeps a declared
 * role; otherwise it normalises the name, or the path when the name is blank, and looks it up in
 * kRoleNames. familiarFolderOrder sorts by roleRank, then lower-cased name, then path.
 * visibleMailboxFolders drops the internal folder before ordering, and mailboxNavigationFolders
 * further keeps only the selectable folders that are not drafts.
 */
#include "domain/mailbox_roles.h"

#include "core/white_space.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

namespace veltrano {
namespace {

// One lookup entry: a normalised folder name (lower case, single spaces) and the role it implies.
struct RoleName {
    const char *normalised;
    const char *role;
};

// First match wins, in this order.
constexpr std::array<RoleName, 19> kRoleNames{{
    {"inbox", "inbox"},
    {"draft", "drafts"},
    {"drafts", "drafts"},
    {"sent", "sent"},
    {"sent items", "sent"},
    {"sent mail", "sent"},
    {"sent messages", "sent"},
    {"trash", "trash"},
    {"deleted items", "trash"},
    {"deleted messages", "trash"},
    {"junk", "junk"},
    {"junk email", "junk"},
    {"spam", "junk"},
    {"archive", "archive"},
    {"archives", "archive"},
    {"all mail", "all"},
    {"all messages", "all"},
    {"flagged", "flagged"},
    {"starred", "flagged"},
}};

int roleRank(const QString &role)
{
    // Lower ranks sort first, so junk and trash fall below the ordinary folders, whose empty role
    // ranks 6.
    static const std::array<std::pair<const char *, int>, 9> ranks{{
        {"inbox", 0},
        {"drafts", 1},
        {"sent", 2},
        {"flagged", 3},
        {"archive", 4},
        {"all", 5},
        {"", 6},
        {"junk", 7},
        {"trash", 8},
    }};
    for (const auto &[name, rank] : ranks) {
        if (role == QLatin1String(name))
            return rank;
    }
    return 6; // any other role ("system") sits with the ordinary folders
}

} // namespace

QString inferMailboxRole(const QString &name, const QString &path, const QString &declaredRole)
{
    if (!declaredRole.isEmpty())
        return declaredRole;
    // Runs of '_' and '-' become one space, then any run of space characters collapses to one;
    // "Sent__Items" becomes "sent items" and so the sent role.
    static const QRegularExpression separators(QStringLiteral("[_-]+"));
    static const QRegularExpression spaces(QStringLiteral("[%1]+").arg(QLatin1String(kEcmaSpaceClass)));
    // Trimming comes before the separators turn into spaces, so "Sent_"
    // keeps a trailing space and matches no role.
    QString normalised = trimWhiteSpace(trimWhiteSpace(name).isEmpty() ? path : name).toString().toLower();
    normalised.replace(separators, QStringLiteral(" "));
    normalised.replace(spaces, QStringLiteral(" "));
    // Names are matched whole: "Sent Mail Backup" matches no entry and yields an empty role.
    for (const RoleName &entry : kRoleNames) {
        if (normalised == QLatin1String(entry.normalised))
            return QString::fromLatin1(entry.role);
    }
    // An empty role marks an ordinary folder.
    return QString();
}

// The pointers in keyed point into this local list, which stays unchanged until the ordered copies
// are made.
QList<MailFolder> familiarFolderOrder(QList<MailFolder> folders)
{
    struct Keyed {
        int rank;
        QString lowerName;
        const MailFolder *folder;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(folders.size());
    for (const MailFolder &folder : folders)
        keyed.push_back({roleRank(folder.role()), folder.name().toLower(), &folder});
    // QString's operator< compares UTF-16 code units.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.lowerName != b.lowerName)
            return a.lowerName < b.lowerName;
        // The path breaks ties between names that differ only in case or are identical, such as
        // two "Reports" folders under different parents, so their order is fixed.
        return a.folder->path() < b.folder->path();
    });
    QList<MailFolder> ordered;
    ordered.reserve(folders.size());
    for (const Keyed &k : keyed)
        ordered.append(*k.folder);
    return ordered;
}

bool isVeltranoInternalFolder(const MailFolder &folder)
{
    // The folder is compared by path only; a folder elsewhere with the same name stays visible.
    return folder.path() == QStringView(kVeltranoInternalFolderPath);
}

QList<MailFolder> visibleMailboxFolders(const QList<MailFolder> &folders)
{
    QList<MailFolder> visible;
    for (const MailFolder &folder : folders) {
        if (!isVeltranoInternalFolder(folder))
            visible.append(folder);
    }
    // Filtering comes first, so the internal folder never reaches the ordering.
    return familiarFolderOrder(std::move(visible));
}

QList<MailFolder> mailboxNavigationFolders(const QList<MailFolder> &folders)
{
    QList<MailFolder> shown;
    for (const MailFolder &folder : visibleMailboxFolders(folders)) {
        // Folders that cannot be selected and the drafts folder are left out; the order from
        // visibleMailboxFolders is kept.
        if (folder.selectable() && folder.role() != QLatin1String("drafts"))
            shown.append(folder);
    }
    return shown;
}

} // namespace veltrano
