/*
 * Turns the workspace state into message-list rows and hands them to the view with the least
 * disruptive model signal. contentsOf copies each visible item into a MessageRow with one-line
 * texts, a localised date and its marked and checked flags. setContents compares the result with
 * the rows it holds and picks one of three paths: a repaint when the row count and footer are
 * unchanged, an insertion at the end when the new rows extend the old ones, or a full reset.
 * rowCount puts one footer row after the message rows whenever a footer is set. data serves the
 * delegate a pointer into the held rows, and accessibility a sender-plus-subject text.
 */
#include "ui/window/message_list_model.h"

#include "core/direction_controls.h"
#include "domain/mail_labels.h"
#include "ui/workspace/message_list_date.h"

#include <QLocale>

namespace veltrano::ui {

namespace {

// Longer texts are cut before they are measured: a row shows one line.
constexpr qsizetype kLineUnits = 300;

// Cuts the text to kLineUnits UTF-16 units, then turns each newline, carriage return and tab into
// a space, so that "Re:\nLunch" becomes "Re: Lunch".
QString oneLine(const QString &text)
{
    QString line = text.left(kLineUnits);
    for (QChar &c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return line;
}

// Subject and preview are not compared on their own because contentsOf derives both from the item
// alone. The correspondent also depends on the folder list, so it is compared in its own right.
bool sameRow(const MessageRow &a, const MessageRow &b)
{
    return a.item == b.item && a.date == b.date && a.marked == b.marked && a.checked == b.checked &&
           a.correspondent == b.correspondent;
}

} // namespace

bool MessageListContents::operator==(const MessageListContents &other) const
{
    // The cheap scalar fields and the row counts are checked first, so most mismatches end here
    // before any row is walked.
    if (footer != other.footer || selectionMode != other.selectionMode || busy != other.busy ||
        compact != other.compact || trashPath != other.trashPath || picture != other.picture ||
        rows.size() != other.rows.size())
        return false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!sameRow(rows[i], other.rows[i]))
            return false;
    }
    return true;
}

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

MessageListContents MessageListModel::contentsOf(const QList<MailItem> &visible, const QList<MailFolder> &folders,
                                                 WorkspaceState &workspace, ListFooter footer, bool compact,
                                                 const QDateTime &now, const QTimeZone &zone)
{
    MessageListContents contents;
    contents.footer = footer;
    contents.selectionMode = workspace.mailboxView().selectionMode();
    contents.busy = workspace.busy();
    contents.compact = compact;
    // A missing or unselectable Trash leaves trashPath empty, and the delegate then lays out no
    // remove button.
    if (const std::optional<MailFolder> trash = selectableTrash(folders))
        contents.trashPath = trash->path();
    // With no message open, opened stays nullopt and no key can equal it, so outside selection
    // mode no row is marked.
    const std::optional<WorkspaceState::MessageKey> opened =
        workspace.workspaceReading().openedMessage()
            ? std::optional(MailboxView::messageKey(*workspace.workspaceReading().openedMessage()))
            : std::nullopt;
    const QLocale locale;
    contents.rows.reserve(visible.size());
    for (const MailItem &item : visible) {
        const WorkspaceState::MessageKey key = MailboxView::messageKey(item);
        const bool checked =
            workspace.mailboxView().selectionMode() && workspace.mailboxView().selectedKeys().contains(key);
        // An invalid date passes an empty time string to messageListDate instead of a converted
        // time.
        const QDateTime local = item.date().isValid() ? item.date().toTimeZone(zone) : QDateTime();
        // In selection mode, marked follows the tick; otherwise only the open message is marked.
        // For example, with message K open and selection mode off, K's row gets marked true and
        // checked false.
        contents.rows.append(MessageRow{
            .item = item,
            .correspondent = oneLine(correspondent(item, folders)),
            .subject = oneLine(mailSubjectLabel(item.subject())),
            .preview = rowPreview(item),
            .date = messageListDate(item.date(), now,
                                    local.isValid() ? locale.toString(local.time(), QLocale::ShortFormat) : QString(),
                                    zone),
            .marked = workspace.mailboxView().selectionMode() ? checked : opened == key,
            .checked = checked,
        });
    }
    return contents;
}

bool MessageListModel::setContents(MessageListContents contents)
{
    // Equal contents return false and emit nothing, so a redraw that changes nothing leaves the
    // view untouched.
    if (contents == _contents)
        return false;
    // The footer kind must also match, since a different footer row would need more than a
    // repaint.
    const bool sameRows = contents.rows.size() == _contents.rows.size() && contents.footer == _contents.footer;
    if (sameRows) {
        // Same number of rows: a repaint is enough, the scroll stays.
        _contents = std::move(contents);
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return true;
    }
    if (extends(contents)) {
        // An older page joined below the rows: only the new rows are laid
        // out, and the view keeps its place.
        const int first = int(_contents.rows.size());
        // With 50 rows and a footer, growing to 75 inserts rows 50 to 74, in front of the footer,
        // which moves from row 50 to row 75.
        beginInsertRows({}, first, int(contents.rows.size()) - 1);
        _contents = std::move(contents);
        endInsertRows();
        // The old rows are repainted too, because the flags in the contents, such as busy or
        // selectionMode, may have changed.
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return true;
    }
    // Any other change resets the model, and the view then lays out every row again.
    beginResetModel();
    _contents = std::move(contents);
    endResetModel();
    return true;
}

bool MessageListModel::extends(const MessageListContents &next) const
{
    const MessageListContents &now = _contents;
    // A footer may change its kind, for example from load-older to another footer, but it must not
    // appear or disappear.
    if (next.rows.size() <= now.rows.size() || (next.footer == ListFooter::none) != (now.footer == ListFooter::none))
        return false;
    for (qsizetype i = 0; i < now.rows.size(); ++i) {
        if (!sameRow(now.rows[i], next.rows[i]))
            return false;
    }
    return true;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a child index never has rows.
    if (parent.isValid())
        return 0;
    return int(_contents.rows.size()) + (_contents.footer == ListFooter::none ? 0 : 1);
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Every row answers FooterRole, including the footer row itself.
    const bool footer = index.row() >= _contents.rows.size();
    if (role == FooterRole)
        return footer;
    if (footer) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return listFooterText(_contents.footer);
        return {};
    }
    const MessageRow &row = _contents.rows[index.row()];
    switch (role) {
    case RowRole:
        // The pointer refers into _contents.rows and stays valid only until the next setContents
        // replaces them, so callers read it right away.
        return QVariant::fromValue(&row);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Both are outside text: the sender is isolated so that its
        // direction controls cannot reach the subject after it.
        return isolatedText(row.correspondent) + QStringLiteral(", ") + closedDirectionControls(row.subject);
    default:
        return {};
    }
}

} // namespace veltrano::ui
