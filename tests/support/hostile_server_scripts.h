#pragma once
// IMAP conversations (ScriptedPeer scripts) in which the server puts a
// hostile sentence wherever a server's text may stand: the greeting, a BYE,
// untagged NO and [ALERT] responses (RFC 3501 section 7.1), the tagged NO or
// BAD of the sign-in and of the folder listing, bare CR and a line break
// inside the text. The sentence holds markup, an entity, a right-to-left
// override and, in one case, some thousands of characters. Every copy is
// marked with kServerMark, so a test finds any place that shows it.

#include "domain/mail_failure.h"
#include "mail/gateway/imap_operation_failure.h"

#include <QList>
#include <QString>

namespace veltrano::test {

inline const QString kServerMark = QStringLiteral("SERVERSAYS");

// One line's worth of the server's hostile text.
inline QString hostileServerText()
{
    return kServerMark + QStringLiteral(" \u202E<img src='planted'> <b>refused</b> Tom &amp; Jerry");
}

struct HostileServerCase {
    const char *name;
    QString script;
    // The program's own sentence the user reads instead.
    QString sentence;
};

// `login` is the client's sign-in command as sent ("A0001 LOGIN ...").
inline QList<HostileServerCase> hostileServerCases(const QString &login)
{
    const QString text = hostileServerText();
    const QString greeting = QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ") + text + u'\n';
    const QString signIn = QStringLiteral("C: ") + login + u'\n';
    const QString generic = gateway::genericMailboxFailureSentence();
    const QString unavailable = MailSignInUnavailable().message();
    const QString signedIn = greeting + signIn + QStringLiteral("S: A0001 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] ") +
                             text + u'\n';
    return {
        {"a greeting that says BYE", QStringLiteral("S: * BYE [ALERT] ") + text + QStringLiteral("\nX\n"),
         generic},
        {"a sign-in refused with an alert",
         greeting + signIn + QStringLiteral("S: * NO [ALERT] ") + text + QStringLiteral("\nS: A0001 NO [ALERT] ") +
             text + u'\n',
         unavailable},
        {"a sign-in refused at length",
         greeting + signIn + QStringLiteral("S: A0001 NO [AUTHENTICATIONFAILED] ") + text +
             QStringLiteral(" long").repeated(1'000) + u'\n',
         MailSignInRejected().message()},
        {"a bare CR and a line break in the refusal",
         greeting + signIn + QStringLiteral("R: A0001 NO [ALERT] ") + kServerMark +
             QStringLiteral(" <b>one\\rtwo</b>\\r\\n* BYE ") + kServerMark + QStringLiteral(" <b>three</b>\\r\\n\n"),
         unavailable},
        {"a listing refused",
         signedIn + QStringLiteral("C: A0002 LIST \"\" \"*\"\nS: * NO [ALERT] ") + text +
             QStringLiteral("\nS: A0002 BAD ") + text + u'\n',
         generic},
    };
}

} // namespace veltrano::test
