#pragma once
// The reading pane: the open message with its action bar, conversation
// strip, header, body (the reading views), attachments and Reply button, or
// the empty placeholder. Rebuilt from the state on every redraw except the
// body view, which is kept and given the new message (it keeps its place
// when the message did not change).
//
// Object names: "readingPane", "readerActionBar" with buttons named by
// their tooltips' actions ("replyButton", "replyAllButton",
// "forwardButton", "readButton", "moveButton", "archiveButton",
// "deleteButton", "moreActionsButton"), "conversationStrip",
// "readerSubject", "readerSender", "readerDate", "readerBodyStatus",
// "readerTryAgain", "attachmentRow" with "attachmentState" and
// "saveAttachmentButton", "attachmentsTruncated", "readerReplyButton"; the
// body view "message-body".

#include "ui/window/window_doors.h"

#include <QDateTime>
#include <QWidget>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace veltrano {
class MailWindowState;
namespace content {
class WebLinkLauncher;
}
} // namespace veltrano

namespace veltrano::ui {

class EmptyPlaceholder;
class MessageText;
class PictureFetcher;

class ReadingPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWideBarFrom = 400;
    static constexpr int kCompactBelow = 600;

    ReadingPane(MailWindowState &state, const WindowDoors &doors, const content::WebLinkLauncher &launcher,
                PictureFetcher &fetcher, QWidget *parent = nullptr);

    // `compact`: the window is narrower than 600 px (the top bar carries
    // the subject).
    void refresh(bool compact);

    // "Monday, January 5, 2026 at 3:07 PM" (24-hour time when asked).
    static QString dateText(const QDateTime &date, bool twentyFourHour);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *actionBar(const MailItem &item, bool wide);
    QWidget *header(const MailItem &item, bool compact);
    QWidget *attachments(const MailItem &item);

    MailWindowState &_state;
    const WindowDoors &_doors;
    const content::WebLinkLauncher &_launcher;
    PictureFetcher &_fetcher;
    QStackedLayout *_pages;
    EmptyPlaceholder *_empty;
    QWidget *_message;
    QVBoxLayout *_messageLayout;
    QScrollArea *_scroll;
    QVBoxLayout *_column;
    MessageText *_body = nullptr;
    QList<QWidget *> _built; // rebuilt on every redraw
    bool _compact = false;
    bool _wideBar = true;
};

} // namespace veltrano::ui
