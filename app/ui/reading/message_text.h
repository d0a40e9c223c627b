#pragma once
// The body of the reading pane. A message with a formatted body shows the
// formatted view; without one, its readable text (in sections when long).
// When the formatted body was shortened ("[Message shortened.") and the
// message has readable text, a switch above offers the complete text.
//
// Object names: "messageText", the switch "complete-message-text-toggle";
// the plain text and formatted views keep their own names.

#include "domain/mail_attachment.h"
#include "ui/reading/message_text_style.h"

#include <QList>
#include <QWidget>

#include <optional>

class QPushButton;

namespace veltrano::content {
class WebLinkLauncher;
}

namespace veltrano::ui {

class FormattedMessageText;
class PictureFetcher;
class PlainMessageBody;

class MessageText : public QWidget {
    Q_OBJECT

public:
    MessageText(QString text, std::optional<QString> formattedBody, QList<MailAttachment> attachments,
                MessageTextStyle style, const content::WebLinkLauncher &launcher, PictureFetcher &fetcher,
                QWidget *parent = nullptr);

    // A text or formatted body that differs by value starts again at the
    // first section with the switch off; attachments alone keep both.
    void setMessage(QString text, std::optional<QString> formattedBody, QList<MailAttachment> attachments);
    void setTextStyle(const MessageTextStyle &style);

    bool showsCompleteText() const { return _showCompleteText; }

private:
    void render();
    void toggleCompleteText();

    QString _text;
    std::optional<QString> _formattedBody;
    QList<MailAttachment> _attachments;
    MessageTextStyle _style;
    const content::WebLinkLauncher &_launcher;
    PictureFetcher &_fetcher;
    bool _showCompleteText = false;
    QPushButton *_toggle;
    PlainMessageBody *_plain = nullptr;         // made when first needed
    FormattedMessageText *_formatted = nullptr; // made when first needed
};

} // namespace veltrano::ui
