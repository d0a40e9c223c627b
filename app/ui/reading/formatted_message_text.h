#pragma once
// A message's formatted body as native styled text: paragraphs of styled
// spans, links, links drawn as filled buttons and pictures. The body is
// decoded once per body; a body the decoder refuses shows the readable plain
// text instead. The laid-out column is kept for the width, primary colour,
// base style and device pixel ratio it was built for and built again only
// when one of them changes.
//
// When no run but pictures has readable text, the plain text (or "This
// message has no readable text yet. Try opening it again.") comes first.
//
// Object names: "formattedMessageText", the column "formattedColumn" with
// paragraphs "formattedParagraph" and buttons "formattedButton".

#include "mail/content/message_style_run.h"
#include "domain/mail_attachment.h"
#include "ui/reading/link_opener.h"
#include "ui/reading/message_text_style.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace veltrano::ui {

class PictureFetcher;
class PlainMessageBody;

class FormattedMessageText : public QWidget {
    Q_OBJECT

public:
    // Errors other than the decoder's format errors propagate.
    FormattedMessageText(QString formattedBody, QString text, QList<MailAttachment> attachments,
                         MessageTextStyle style, const content::WebLinkLauncher &launcher, PictureFetcher &fetcher,
                         QWidget *parent = nullptr);

    // Decodes again when the body or the attachments differ.
    void setContent(QString formattedBody, QString text, QList<MailAttachment> attachments);
    void setTextStyle(const MessageTextStyle &style);

    const QList<content::MessageStyleRun> &runs() const { return _runs; }
    // The laid-out runs; null before the view is first shown or without runs.
    QWidget *column() const { return _column; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct LayoutKey {
        int width = 0;
        QRgb primary = 0;
        MessageTextStyle style;
        qreal ratio = 1;
        bool operator==(const LayoutKey &) const = default;
    };

    void configure();
    void showLeadText();
    void layOut();
    int availableWidth() const;
    QWidget *buildColumn(const LayoutKey &key);
    void openAnchor(const QString &href);

    QString _formattedBody;
    QString _text;
    QList<MailAttachment> _attachments;
    MessageTextStyle _style;
    PictureFetcher &_fetcher;
    QList<content::MessageStyleRun> _runs;
    QList<QUrl> _linkTargets; // one per plain link run, in run order
    LinkOpener _opener;
    QVBoxLayout *_layout;
    PlainMessageBody *_plain; // the fallback, or the text before pictures only
    QWidget *_column = nullptr;
    std::optional<LayoutKey> _layoutKey;
    bool _watchingScreen = false;
};

} // namespace veltrano::ui
