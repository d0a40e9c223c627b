#pragma once
// One message of the demo mailbox as RFC 5322 with MIME, CRLF line ends
// throughout. The body is plain text, or HTML with its plain alternative;
// inline pictures wrap it in multipart/related (RFC 2387) and attachments in
// multipart/mixed, the shapes real mail programs send.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace veltrano::demo {

struct DemoPerson {
    QString name;
    QString address;
};

class DemoMessage {
public:
    DemoMessage(DemoPerson from, QList<DemoPerson> to, QString subject, QDateTime date, QString messageId);

    DemoMessage &cc(QList<DemoPerson> people);
    // A reply: In-Reply-To and References name the first message of the thread.
    DemoMessage &replyTo(QString messageId);
    DemoMessage &plain(QString text);
    DemoMessage &html(QString html, QString plainAlternative);
    // A picture shown by the HTML as "cid:<contentId>".
    DemoMessage &inlinePicture(QString contentId, QString fileName, QByteArray png);
    DemoMessage &attachment(QString fileName, QByteArray mimeType, QByteArray bytes);

    QByteArray bytes() const;

private:
    QByteArray headers() const;
    QByteArray body() const;

    struct File {
        QString contentId; // empty for an attachment
        QString fileName;
        QByteArray mimeType;
        QByteArray bytes;
    };

    DemoPerson _from;
    QList<DemoPerson> _to;
    QList<DemoPerson> _cc;
    QString _subject;
    QDateTime _date;
    QString _messageId;
    QString _inReplyTo;
    QString _plain;
    QString _html;
    QList<File> _files;
};

} // namespace veltrano::demo
