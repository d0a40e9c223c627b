#pragma once
// The rows of the message list: one per visible message, then the footer
// row when there is one. The model holds copies of what it shows and is
// replaced as a whole only when a row's content changed, so a redraw that
// changes nothing keeps the scroll position and costs no layout; rows added
// below unchanged ones are inserted.

#include "ui/workspace/message_list_rules.h"
#include "ui/workspace/workspace_state.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QTimeZone>

namespace veltrano::ui {

struct MessageRow {
    MailItem item;
    QString correspondent; // bounded for layout
    QString subject;       // the subject label, bounded
    QString preview;
    QString date;
    bool marked = false;   // selected, or the open message
    bool checked = false;  // selection mode: ticked
    // The preview broken into its two shown lines, kept by the delegate for
    // the width and font it last painted the row with: laying out the text
    // is most of a row's paint.
    struct PreviewLines {
        int width = -1;
        QString font;
        QString first, second;
    };
    mutable PreviewLines previewLines;
};

struct MessageListContents {
    QList<MessageRow> rows;
    ListFooter footer = ListFooter::none;
    bool selectionMode = false;
    bool busy = false;
    bool compact = false;
    // The Trash folder's path when the account has a selectable one.
    std::optional<QString> trashPath;
    bool picture = false; // the palette has a background picture

    bool operator==(const MessageListContents &) const;
};

class MessageListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { RowRole = Qt::UserRole + 1, FooterRole };

    explicit MessageListModel(QObject *parent = nullptr);

    // Builds the rows of the visible messages (texts cut before layout).
    static MessageListContents contentsOf(const QList<MailItem> &visible, const QList<MailFolder> &folders,
                                          WorkspaceState &workspace, ListFooter footer, bool compact,
                                          const QDateTime &now, const QTimeZone &zone);
    // True when the rows were replaced.
    bool setContents(MessageListContents contents);
    const MessageListContents &contents() const { return _contents; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // Whether `next` holds the present rows unchanged followed by more,
    // with a footer row where there is one now.
    bool extends(const MessageListContents &next) const;

    MessageListContents _contents;
};

} // namespace veltrano::ui

Q_DECLARE_METATYPE(const veltrano::ui::MessageRow *)
