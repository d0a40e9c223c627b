/*
 * Chooses between the plain text view and the formatted view for one message, and keeps both
 * lazily built children in step with new messages and styles. render alone decides visibility: the
 * formatted view when there is a formatted body, the plain view when there is none or when the
 * reader switched to the complete text of a shortened formatted body. The constructor, setMessage
 * and the switch all end in render. setTextStyle passes the style straight to whichever views
 * exist.
 */
#include "ui/reading/message_text.h"

#include "ui/reading/formatted_message_text.h"
#include "ui/reading/plain_message_body.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano::ui {
namespace {

// What the formatted-body writer appends when it had to cut the runs.
const QString kShortenedMark = QStringLiteral("[Message shortened.");

} // namespace

MessageText::MessageText(QString text, std::optional<QString> formattedBody, QList<MailAttachment> attachments,
                         MessageTextStyle style, const content::WebLinkLauncher &launcher, PictureFetcher &fetcher,
                         QWidget *parent)
    : QWidget(parent), _text(std::move(text)), _formattedBody(std::move(formattedBody)),
      _attachments(std::move(attachments)), _style(std::move(style)), _launcher(launcher), _fetcher(fetcher),
      _toggle(new QPushButton(this))
{
    setObjectName(QStringLiteral("messageText"));
    _toggle->setObjectName(QStringLiteral("complete-message-text-toggle"));
    _toggle->setFlat(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_toggle, 0, Qt::AlignLeft);
    connect(_toggle, &QPushButton::clicked, this, &MessageText::toggleCompleteText);
    render();
}

void MessageText::setMessage(QString text, std::optional<QString> formattedBody, QList<MailAttachment> attachments)
{
    // The new values are compared with the old ones before they are moved in. A change to the
    // attachments alone keeps the switch state and the plain view's position.
    if (text != _text || formattedBody != _formattedBody) {
        _showCompleteText = false;
        if (_plain)
            _plain->restart();
    }
    _text = std::move(text);
    _formattedBody = std::move(formattedBody);
    _attachments = std::move(attachments);
    render();
}

void MessageText::setTextStyle(const MessageTextStyle &style)
{
    _style = style;
    if (_plain)
        _plain->setTextStyle(_style);
    if (_formatted)
        _formatted->setTextStyle(_style);
}

void MessageText::toggleCompleteText()
{
    _showCompleteText = !_showCompleteText;
    render();
}

void MessageText::render()
{
    const bool formatted = _formattedBody.has_value();
    // The switch appears only when the formatted body carries the shortened mark and there is
    // readable text to fall back to. A marked body with empty text shows no switch and stays
    // formatted.
    const bool offersSwitch = formatted && !_text.isEmpty() && _formattedBody->contains(kShortenedMark);
    const bool plain = !formatted || (offersSwitch && _showCompleteText);
    _toggle->setVisible(offersSwitch);
    // The label names what a click will show next, not what is shown now.
    _toggle->setText(_showCompleteText ? QStringLiteral("View formatted message") : QStringLiteral("View complete text"));

    if (plain) {
        // The plain view is built on first need and reused after that. Its text is refreshed on
        // every render in which it is shown.
        if (!_plain) {
            _plain = new PlainMessageBody(_text, _style, _launcher, this);
            layout()->addWidget(_plain);
        }
        _plain->setText(_text);
    }
    if (_plain)
        _plain->setVisible(plain);

    if (formatted && !_formatted) {
        _formatted = new FormattedMessageText(*_formattedBody, _text, _attachments, _style, _launcher, _fetcher, this);
        layout()->addWidget(_formatted);
    } else if (formatted) {
        // An existing formatted view is given the new content rather than being rebuilt.
        _formatted->setContent(*_formattedBody, _text, _attachments);
    } else if (_formatted) {
        // A message without a formatted body leaves no pictures loading.
        _formatted->hide();
        // deleteLater removes the view once the current event is done. Hiding it first keeps it
        // from being seen in the meantime.
        _formatted->deleteLater();
        _formatted = nullptr;
    }
    if (_formatted)
        _formatted->setVisible(!plain);
}

} // namespace veltrano::ui
