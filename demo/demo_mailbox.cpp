/*
 * Builds a fixed, made-up mailbox for the demo and writes it into a Dovecot test server's Maildir
 * folders. DemoMailbox's constructor has a Builder turn the owner's address and a reference time
 * into eight SeededFolder lists, each entry a message's raw bytes with its Maildir flags. Sender,
 * topic, kind of message and flags come from arithmetic on each message's index over fixed tables
 * of people, topics and sentences, so the same owner and time give the same mailbox. seed() hands
 * each folder's messages to the server by index, and messageCount() and unreadCount() count what
 * was built.
 */
#include "demo_mailbox.h"

#include "demo_message.h"
#include "demo_pictures.h"

#include "support/dovecot_server.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace veltrano::demo {

namespace {

// Ten correspondents, chosen by index modulo 10; some names carry letters outside ASCII.
const QList<DemoPerson> kPeople = {
    {QStringLiteral("Marta Ruiz"), QStringLiteral("marta.ruiz@example.org")},
    {QStringLiteral("Jonas Berg"), QStringLiteral("jonas@example.net")},
    {QStringLiteral("Priya Natarajan"), QStringLiteral("priya@example.com")},
    {QStringLiteral("Zoë Ångström"), QStringLiteral("zoe@example.org")},
    {QStringLiteral("Tomasz Wójcik"), QStringLiteral("tomasz@example.net")},
    {QStringLiteral("Hannah Okafor"), QStringLiteral("hannah.okafor@example.com")},
    {QStringLiteral("Lena Fischer"), QStringLiteral("lena@example.org")},
    {QStringLiteral("Sam Carter"), QStringLiteral("sam@example.net")},
    {QStringLiteral("Kenji Sato"), QStringLiteral("kenji@example.com")},
    {QStringLiteral("Olivia Brown"), QStringLiteral("olivia@example.org")},
};

// Sixteen topics, which is also the size of threadStart in inbox(), indexed by k % kTopics.size();
// this list cannot grow past 16 unless that array grows with it.
const QStringList kTopics = {
    QStringLiteral("Quarterly planning"),      QStringLiteral("Lunch on Friday?"),
    QStringLiteral("Draft of the report"),     QStringLiteral("Bike trip in May"),
    QStringLiteral("Server migration"),        QStringLiteral("Book club: next pick"),
    QStringLiteral("Kitchen renovation"),      QStringLiteral("Holiday photos"),
    QStringLiteral("Café on the corner ☕"),   QStringLiteral("Team offsite agenda"),
    QStringLiteral("Conference talk proposal"), QStringLiteral("Garden plans"),
    QStringLiteral("Piano lessons"),           QStringLiteral("Weekend hike"),
    QStringLiteral("Budget review"),           QStringLiteral("Moving day help"),
};

const QStringList kSentences = {
    QStringLiteral("I went through the notes from last time and added a few thoughts."),
    QStringLiteral("Could you have a look before Thursday?"),
    QStringLiteral("The numbers look better than we expected."),
    QStringLiteral("Let me know what works for you, I am flexible this week."),
    QStringLiteral("I booked the small room on the second floor."),
    QStringLiteral("Thanks again for your help with this, it made a real difference."),
    QStringLiteral("There is one open question about the timeline."),
    QStringLiteral("I attached nothing this time; everything is in the shared folder."),
    QStringLiteral("Sounds great, count me in!"),
    QStringLiteral("We could also move it to next week if that is easier."),
    QStringLiteral("The weather forecast looks good for Saturday."),
    QStringLiteral("Here is a short summary so we are all on the same page."),
};

// Fixed senders for the newsletters, the receipts and the junk, apart from kPeople.
const DemoPerson kNewsletter{QStringLiteral("Greenleaf Market"), QStringLiteral("offers@greenleaf.example.com")};
const DemoPerson kLibrary{QStringLiteral("City Library"), QStringLiteral("noreply@library.example.org")};
const DemoPerson kAirline{QStringLiteral("Skyline Air"), QStringLiteral("receipts@skyline.example.net")};
const DemoPerson kSpammer{QStringLiteral("Prize Department"), QStringLiteral("winner@lucky-prize.example")};

// The name up to its first space, or the whole name when it has no space.
QString firstName(const DemoPerson &person) { return person.name.section(QLatin1Char(' '), 0, 0); }

QString letter(int i, const DemoPerson &from, const DemoPerson &to)
{
    QString text = QStringLiteral("Hi %1,\n\n").arg(firstName(to));
    // Two to four sentences (2 + i % 3), picked at (i * 5 + s * 7) % 12; for i = 1 that gives
    // sentences 5, 0 and 7.
    for (int s = 0; s < 2 + i % 3; ++s)
        text += kSentences.at((i * 5 + s * 7) % kSentences.size()) + QLatin1Char(' ');
    // trimmed() drops the space left after the last sentence.
    return text.trimmed() + QStringLiteral("\n\nBest,\n%1\n").arg(firstName(from));
}

QString messageId(const QString &folder, int k)
{
    QString slug = folder.toLower();
    slug.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QStringLiteral("demo-%1-%2@example.org").arg(slug).arg(k);
}

// Message k of n, oldest first: spread back from `now` by `spacing`
// minutes, with a little jitter so times do not look machine-made.
QDateTime dateOf(const QDateTime &now, int k, int n, int spacingMinutes)
{
    // Places message k (n - 1 - k) * spacing minutes before `now`, then 7 to 29 more minutes of
    // jitter ((k * 37) % 23 + 7). For n = 20, k = 19 the spacing term is zero and the jitter is
    // 703 % 23 + 7 = 20 minutes. Every caller spaces messages 300 minutes or more, so the jitter
    // never swaps two messages' order.
    return now.addSecs(-qint64(n - 1 - k) * spacingMinutes * 60 - qint64((k * 37) % 23 + 7) * 60);
}

QString newsletterHtml(int issue)
{
    QString rows;
    // Offer numbers are issue * 4 + r, so no two issues share an offer link; prices run from 9.50
    // to 20.50.
    for (int r = 0; r < 4; ++r)
        rows += QStringLiteral("<tr><td style=\"padding:8px\"><a href=\"https://greenleaf.example.com/offer/%1\">"
                               "<b>Seasonal box %1</b></a><br>Fresh from local farms, this week only.</td>"
                               "<td style=\"color:#1a7f37;font-weight:bold\">%2.50</td></tr>")
                    .arg(issue * 4 + r)
                    .arg(9 + (issue + r) % 12);
    return QStringLiteral("<html><head><style>body{font-family:sans-serif}h1{color:#1a7f37}</style></head><body>"
                          "<img src=\"https://images.greenleaf.example.com/banner-%1.png\" alt=\"Greenleaf banner\""
                          " width=\"600\"><h1>This week at Greenleaf, issue %1</h1>"
                          "<table width=\"600\">%2</table>"
                          "<p><a href=\"http://greenleaf.example.com/unsubscribe\">Unsubscribe</a></p>"
                          "</body></html>")
        .arg(issue)
        .arg(rows);
}

QByteArray csvBudget(int i)
{
    QByteArray csv = "item,amount\r\n";
    // CRLF line ends; amounts run from 100 to 499.
    for (int r = 0; r < 6; ++r)
        csv += "line " + QByteArray::number(r + 1) + ',' + QByteArray::number(100 + (i * 13 + r * 29) % 400) + "\r\n";
    return csv;
}

// Holds only the owner and the reference time; each const method builds one folder from them and
// from the fixed tables.
class Builder {
public:
    Builder(DemoPerson owner, QDateTime now) : _owner(std::move(owner)), _now(std::move(now)) {}

    SeededFolder inbox(int n) const
    {
        SeededFolder folder{QStringLiteral("INBOX"), {}};
        // For each topic, the index of its first message, or -1 while none has been written.
        std::array<int, 16> threadStart{};
        threadStart.fill(-1);
        for (int k = 0; k < n; ++k) {
            const DemoPerson &from = kPeople.at((k * 7) % kPeople.size());
            const QDateTime date = dateOf(_now, k, n, 300);
            const QString id = messageId(folder.path, k);
            // Of the newest 30 messages only every fourth (k % 4 == 0) is read; older ones are
            // read except when k % 23 == 0. With n = 260, k = 232 is read and k = 23 is unread.
            QByteArray flags = k >= n - 30 ? (k % 4 == 0 ? "S" : "") : (k % 23 == 0 ? "" : "S");
            // Prepending keeps F before S, the letter order Maildir flag strings use; k = 5 gets
            // "FS".
            if (k % 17 == 5)
                flags.prepend('F');
            QByteArray bytes;
            // Out of every 20 messages, index 7 is a newsletter, 13 a picture letter, 3 and 17
            // carry attachments, and the rest are conversation letters. The issue is k / 20 + 1,
            // so k = 7 is issue 1 and k = 27 is issue 2.
            if (k % 20 == 7) {
                bytes = DemoMessage(kNewsletter, {_owner}, QStringLiteral("This week at Greenleaf, issue %1").arg(k / 20 + 1),
                                    date, id)
                            .html(newsletterHtml(k / 20 + 1),
                                  QStringLiteral("This week at Greenleaf: seasonal boxes from local farms."))
                            .bytes();
            } else if (k % 20 == 13) {
                bytes = picturesMessage(from, date, id, k);
            } else if (k % 20 == 3 || k % 20 == 17) {
                bytes = attachmentsMessage(from, date, id, k);
            } else {
                // Each topic is a conversation: its first letter, then replies.
                const int topic = k % kTopics.size();
                // Only conversation letters set threadStart, so a topic's thread starts at its
                // first plain letter, not at its first index.
                const bool reply = threadStart[topic] >= 0;
                if (!reply)
                    threadStart[topic] = k;
                DemoMessage message(from, {_owner}, (reply ? QStringLiteral("Re: ") : QString()) + kTopics.at(topic),
                                    date, id);
                // Each reply points at the thread's first message, not at the reply before it.
                if (reply)
                    message.replyTo(messageId(folder.path, threadStart[topic]));
                // Every eleventh message from k = 2 copies in the people one and four places after
                // k in kPeople.
                if (k % 11 == 2)
                    message.cc({kPeople.at((k + 1) % kPeople.size()), kPeople.at((k + 4) % kPeople.size())});
                bytes = message.plain(letter(k, from, _owner)).bytes();
            }
            folder.messages.append({bytes, flags});
        }
        return folder;
    }

    SeededFolder letters(const QString &path, int n, int spacingMinutes, const QByteArray &flags) const
    {
        SeededFolder folder{path, {}};
        for (int k = 0; k < n; ++k) {
            // The folder name's length shifts the senders, so Archive, Trash and Projects start
            // with different people.
            const DemoPerson &from = kPeople.at((k * 3 + path.size()) % kPeople.size());
            const QDateTime date = dateOf(_now, k, n, spacingMinutes);
            const QString id = messageId(path, k);
            // Every fourth message from k = 1 carries attachments; all messages in the folder
            // share `flags`.
            QByteArray bytes = k % 4 == 1 ? attachmentsMessage(from, date, id, k)
                                          : DemoMessage(from, {_owner}, kTopics.at((k * 3) % kTopics.size()), date, id)
                                                .plain(letter(k + path.size(), from, _owner))
                                                .bytes();
            folder.messages.append({bytes, flags});
        }
        return folder;
    }

    SeededFolder sent(int n) const
    {
        SeededFolder folder{QStringLiteral("Sent"), {}};
        // The owner writes to one person per message, about one day apart, and every message is
        // read.
        for (int k = 0; k < n; ++k) {
            const DemoPerson &to = kPeople.at((k * 7) % kPeople.size());
            const QString id = messageId(folder.path, k);
            folder.messages.append({DemoMessage(_owner, {to}, QStringLiteral("Re: ") + kTopics.at(k % kTopics.size()),
                                                dateOf(_now, k, n, 1440), id)
                                        .plain(letter(k + 3, _owner, to))
                                        .bytes(),
                                    "S"});
        }
        return folder;
    }

    SeededFolder receipts(int n) const
    {
        SeededFolder folder{QStringLiteral("Receipts"), {}};
        for (int k = 0; k < n; ++k) {
            // Every third receipt, from k = 0, is a flight with booking number 4100 + k and amount
            // 120 + 7k; the others are library loans of 1 to 4 items with amount 0.
            const bool flight = k % 3 == 0;
            const DemoPerson &from = flight ? kAirline : kLibrary;
            const QString subject = flight ? QStringLiteral("Your booking %1 is confirmed").arg(4100 + k)
                                           : QStringLiteral("Loan receipt: %1 items").arg(1 + k % 4);
            // The subject is HTML-escaped before it goes into the page, and the link's host is the
            // part of the sender's address after "@".
            const QString html = QStringLiteral("<html><body style=\"font-family:sans-serif\"><h2>%1</h2>"
                                                "<table border=\"1\" cellpadding=\"6\"><tr><th>Item</th><th>Amount</th></tr>"
                                                "<tr><td>%2</td><td>%3.00</td></tr></table>"
                                                "<p>Manage it at <a href=\"https://%4/account\">your account</a>.</p>"
                                                "</body></html>")
                                     .arg(subject.toHtmlEscaped(), flight ? QStringLiteral("Seat 14C")
                                                                          : QStringLiteral("Books"))
                                     .arg(flight ? 120 + k * 7 : 0)
                                     .arg(from.address.section(QLatin1Char('@'), 1));
            folder.messages.append(
                {DemoMessage(from, {_owner}, subject, dateOf(_now, k, n, 2160), messageId(folder.path, k))
                     .html(html, subject)
                     .bytes(),
                 "S"});
        }
        return folder;
    }

    SeededFolder junk(int n) const
    {
        SeededFolder folder{QStringLiteral("Junk"), {}};
        for (int k = 0; k < n; ++k) {
            // What junk really holds: remote pictures, script and a plain
            // http link, none of which the reader may run or load unasked.
            const QString html = QStringLiteral("<html><body><img src=\"https://tracker.lucky-prize.example/p/%1.gif\">"
                                                "<h1>You have WON!</h1><script>document.title='won'</script>"
                                                "<p><a href=\"http://lucky-prize.example/claim\">Claim now</a></p>"
                                                "</body></html>")
                                     .arg(k);
            // Empty flags leave every junk message unread.
            folder.messages.append({DemoMessage(kSpammer, {_owner}, QStringLiteral("Congratulations, you have won!"),
                                                dateOf(_now, k, n, 720), messageId(folder.path, k))
                                        .html(html, QStringLiteral("You have won! Claim now."))
                                        .bytes(),
                                    ""});
        }
        return folder;
    }

private:
    QByteArray picturesMessage(const DemoPerson &from, const QDateTime &date, const QString &id, int k) const
    {
        // One to three pictures (1 + k % 3); each img src names a content id, and the inline part
        // added with that same id carries the picture.
        const int count = 1 + k % 3;
        QString html = QStringLiteral("<html><body style=\"font-family:sans-serif\"><p>Hi %1,</p>"
                                      "<p>A few pictures from the weekend:</p>")
                           .arg(firstName(_owner));
        DemoMessage message(from, {_owner}, QStringLiteral("Pictures from the weekend"), date, id);
        for (int p = 0; p < count; ++p) {
            const QString cid = QStringLiteral("picture%1.%2@example.org").arg(k).arg(p);
            html += QStringLiteral("<p><img src=\"cid:%1\" alt=\"Picture %2\"></p>").arg(cid).arg(p + 1);
            message.inlinePicture(cid, QStringLiteral("picture-%1.png").arg(p + 1), landscapePng(k + p));
        }
        html += QStringLiteral("<p>See you soon,<br>%1</p></body></html>").arg(firstName(from));
        return message.html(html, QStringLiteral("A few pictures from the weekend (shown in the HTML view).")).bytes();
    }

    QByteArray attachmentsMessage(const DemoPerson &from, const QDateTime &date, const QString &id, int k) const
    {
        DemoMessage message(from, {_owner}, QStringLiteral("Files for %1").arg(kTopics.at(k % kTopics.size())), date,
                            id);
        message.plain(QStringLiteral("Hi %1,\n\nThe files are attached.\n\n%2\n").arg(firstName(_owner), firstName(from)));
        // notes.txt is always attached, with its line ends turned into CRLF.
        message.attachment(QStringLiteral("notes.txt"), "text/plain; charset=utf-8",
                           letter(k, from, _owner).toUtf8().replace("\n", "\r\n"));
        // Odd k adds budget.csv, and every k except k % 3 == 1 adds a photo; k = 3 gets all three
        // files, k = 1 gets only the notes and the budget.
        if (k % 2)
            message.attachment(QStringLiteral("budget.csv"), "text/csv", csvBudget(k));
        if (k % 3 != 1)
            message.attachment(QStringLiteral("photo.png"), "image/png", landscapePng(k, QSize(320, 200)));
        return message.bytes();
    }

    DemoPerson _owner;
    QDateTime _now;
};

} // namespace

qsizetype SeededFolder::unreadCount() const
{
    // Unread means no "S" among the flags, so a message flagged only "F" counts.
    return std::count_if(messages.begin(), messages.end(),
                         [](const SeededMessage &m) { return !m.maildirFlags.contains('S'); });
}

DemoMailbox::DemoMailbox(QString owner, QDateTime now)
{
    // The owner's name is fixed and only the address comes from the caller; the list's order is
    // the order in which seed() writes the folders.
    const Builder build(DemoPerson{QStringLiteral("Alice Martin"), std::move(owner)}, std::move(now));
    _folders = {
        build.inbox(260),
        build.sent(20),
        build.letters(QStringLiteral("Archive"), 40, 2880, "S"),
        build.letters(QStringLiteral("Trash"), 8, 1440, "S"),
        build.junk(6),
        build.letters(QStringLiteral("Projects"), 24, 1800, "S"),
        build.letters(QStringLiteral("Projects/Launch"), 12, 600, ""),
        build.receipts(18),
    };
}

qsizetype DemoMailbox::messageCount() const
{
    qsizetype count = 0;
    for (const SeededFolder &folder : _folders)
        count += folder.messages.size();
    return count;
}

void DemoMailbox::seed(test::DovecotServer &server, const QString &user) const
{
    for (const SeededFolder &folder : _folders) {
        // Each folder path is passed as it is, "Projects/Launch" included, and the callback
        // returns message i's bytes and flags.
        server.seedMaildir(user, folder.path, int(folder.messages.size()), [&folder](int i) {
            const SeededMessage &message = folder.messages.at(i);
            return std::pair(message.bytes, message.maildirFlags);
        });
    }
}

} // namespace veltrano::demo
