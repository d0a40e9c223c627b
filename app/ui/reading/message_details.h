#pragma once
// The collapsible "Message details" tile of the reading pane's header:
// subject, To, and Cc and Reply-To when the message has them, as selectable
// plain text. Collapsed at first; each message keeps its own expanded state
// for the life of the process, keyed on "message-details:", the folder and
// the message's identity key (folder, UIDVALIDITY and UID alone would give
// every Graph message of a folder the same key, since all three are 0 or
// equal there).
//
// Object names: "messageDetails", its header button "messageDetailsHeader",
// the content "messageDetailsContent" holding one "messageDetailsRow" per
// row with the labels "messageDetailsRowLabel" and "messageDetailsRowValue".

#include "domain/mail_item.h"

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace veltrano::ui {

class MessageDetails : public QWidget {
    Q_OBJECT

public:
    explicit MessageDetails(MailItem item, QWidget *parent = nullptr);

    // Shows another message's details, expanded only when that message was
    // left expanded.
    void setItem(MailItem item);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    QString stateKey() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void fillRows();
    void showExpanded(bool expanded);

    MailItem _item;
    QToolButton *_header;
    QWidget *_content;
    QVBoxLayout *_rows;
};

} // namespace veltrano::ui
