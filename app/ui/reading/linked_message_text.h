#pragma once
// Plain message text in which every web address that the link finder
// accepts is a link. The text is escaped into rich text of ours; each link's
// characters are shown exactly as the message wrote them and open the
// address the URL gate returned for them.
//
// Object name: "linkedMessageText"; its label "linkedMessageTextLabel".

#include "mail/content/web_link.h"
#include "ui/reading/link_opener.h"
#include "ui/reading/message_text_style.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace veltrano::ui {

class LinkedMessageText : public QWidget {
    Q_OBJECT

public:
    // `atTextStart` / `atTextEnd`: the text begins / ends where the message
    // does (false at a section cut, where an address may be a cut piece).
    LinkedMessageText(QString text, MessageTextStyle style, bool atTextStart, bool atTextEnd,
                      const content::WebLinkLauncher &launcher, QWidget *parent = nullptr);

    // Finds the links again only when the text or a flag changed.
    void setText(QString text, bool atTextStart, bool atTextEnd);
    void setTextStyle(const MessageTextStyle &style);

    const QString &text() const { return _text; }
    const QList<content::WebLink> &links() const { return _links; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();
    void activate(const QString &href);

    QString _text;
    MessageTextStyle _style;
    bool _atTextStart;
    bool _atTextEnd;
    QList<content::WebLink> _links;
    QLabel *_label;
    LinkOpener _opener;
};

} // namespace veltrano::ui
