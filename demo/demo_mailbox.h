#pragma once
// The demo mailbox: a few hundred messages over about two months in the
// inbox, the special-use folders and a few folders of the user's own
// ("Projects", "Projects/Launch", "Receipts"), with plain and HTML mail,
// inline pictures, attachments, conversations, unread and flagged messages.
// Built from a given time, so the same time gives the same mailbox.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace veltrano::test {
class DovecotServer;
}

namespace veltrano::demo {

struct SeededMessage {
    QByteArray bytes;
    QByteArray maildirFlags; // "S" seen, "F" flagged, in ASCII order
};

struct SeededFolder {
    QString path; // "/" separates levels
    QList<SeededMessage> messages;

    qsizetype unreadCount() const;
};

class DemoMailbox {
public:
    // The mailbox of `owner` (the account's address) as of `now`.
    DemoMailbox(QString owner, QDateTime now);

    const QList<SeededFolder> &folders() const { return _folders; }
    qsizetype messageCount() const;

    // Writes every folder into the rig's maildir of `user`; before any
    // session selects them.
    void seed(test::DovecotServer &server, const QString &user) const;

private:
    QList<SeededFolder> _folders;
};

} // namespace veltrano::demo
