#pragma once
// Pieces of the scripted conversations of the mail change tests: a signed-in
// session with chosen capabilities, a SELECT with a chosen UIDVALIDITY, and
// the messages such a server lists.

#include "support/scripted_peer.h"
#include "gateway_test_support.h"

namespace veltrano::gateway::test_support {

inline test::ScriptedPeerOptions implicitTls() { return {.transport = test::ScriptedPeerOptions::Transport::ImplicitTls}; }

// "A0007".
inline QString tag(int number) { return QStringLiteral("A%1").arg(number, 4, 10, QLatin1Char('0')); }

// Greeting and LOGIN as alice; the tagged OK lists `capabilities` (after
// IMAP4rev1) as those of the signed-in state.
inline QString signedIn(const QString &capabilities)
{
    return QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\n"
                          "C: A0001 LOGIN \"alice\" \"secret\"\n"
                          "S: A0001 OK [CAPABILITY IMAP4rev1 %1] signed in\n")
        .arg(capabilities);
}

// The same for a Google OAuth account (XOAUTH2 with SASL-IR) of alice with
// the token "tok".
inline QString signedInWithGoogle(const QString &capabilities)
{
    const QByteArray response = QByteArray("user=alice\x01" "auth=Bearer tok\x01\x01").toBase64();
    return QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\n"
                          "C: A0001 AUTHENTICATE XOAUTH2 %1\n"
                          "S: A0001 OK [CAPABILITY IMAP4rev1 %2] signed in\n")
        .arg(QString::fromLatin1(response), capabilities);
}

// SELECT of `mailbox` as the client writes it (INBOX bare, others quoted),
// answered with three messages and the UIDVALIDITY.
inline QString selected(int number, const QString &mailbox, int validity = 7)
{
    return QStringLiteral("C: %1 SELECT %2\n"
                          "S: * 3 EXISTS\n"
                          "S: * OK [UIDVALIDITY %3] ok\n"
                          "S: %1 OK [READ-WRITE] selected\n")
        .arg(tag(number), mailbox)
        .arg(validity);
}

// A message listed in `folder` with the UIDVALIDITY 7 unless told.
inline MailItem listedMessage(qint64 uid, const QString &folder = QStringLiteral("INBOX"), qint64 validity = 7)
{
    MailItem::Fields fields;
    fields.uid = uid;
    fields.validity = validity;
    fields.folder = folder;
    return MailItem(fields);
}

inline ClientAccount googleAccount(const test::ScriptedPeer &peer)
{
    return oauthAccount(peer.host(), peer.port(), QStringLiteral("google"), QStringLiteral("tok"));
}

// A peer that played its scripts (or, stalled at WAIT, saw the client go)
// and heard nothing it did not expect.
inline void expectPlayed(test::ScriptedPeer &peer, bool stalled = false)
{
    if (stalled)
        EXPECT_TRUE(test::waitUntil([&] { return peer.transcript().contains("# client closed"); }));
    else
        EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
    EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
}

inline const QString kFolderChanged = QStringLiteral("This folder changed on the server. Refresh before continuing.");
inline Outcome folderChanged() { return {QStringLiteral("MailFailure"), kFolderChanged, false}; }
inline Outcome moveUncertain()
{
    return {QStringLiteral("MailMoveUncertain"),
            QStringLiteral("The move could not be confirmed. Refresh the source and destination folders before trying "
                           "again."),
            false};
}

} // namespace veltrano::gateway::test_support
