// The provider-draft index against scripted servers, for folders Dovecot
// will not produce on demand: a Drafts folder with as many records as one
// index may hold and with one more, and a draft history folder that the
// server lists as something other than one plain selectable folder.

#include "mail/drafts/provider_draft_mime.h"
#include "mail_changes_scripted_support.h"
#include "support/scripted_peer.h"

#include <QTimeZone>

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;

const QString kDraftId = QString(32, 'b');
const QString kRevision = QString(32, 'c');
const QString kMarkers = QStringLiteral("HEADER.FIELDS (X-Veltrano-Draft-ID X-Veltrano-Draft-Revision "
                                        "X-Veltrano-Draft-Parents X-Veltrano-Draft-Clock X-Veltrano-Draft-Deleted)");

Outcome refused(const char *sentence) { return {QStringLiteral("MailFailure"), QString::fromUtf8(sentence), false}; }

// The marker fields of a real upload, as a server returns them for
// BODY.PEEK[HEADER.FIELDS (...)]: the fields with their folded lines and
// the empty line that ends the block, escaped for an R: line.
QString markerBlock(const ClientAccount &account)
{
    const Draft draft("local-1", account.draftMailbox(), 1, QDateTime(QDate(2025, 3, 1), QTime(9, 30), QTimeZone::utc()),
                      {.body = "Plans"});
    const ProviderDraftUpload upload = ProviderDraftMime::prepare(
        draft, account, {}, DraftClock::advance(QString(32, 'a'), 0, {}), kDraftId, {}, kRevision);
    QString block;
    bool keeping = false;
    for (const QString &line : upload.message().split(QStringLiteral("\r\n"))) {
        if (line.isEmpty())
            break;
        if (!line.startsWith(' ') && !line.startsWith('\t'))
            keeping = line.startsWith(QStringLiteral("X-Veltrano-Draft-"), Qt::CaseInsensitive);
        if (keeping)
            block += line + QStringLiteral("\r\n");
    }
    return block + QStringLiteral("\r\n");
}

// The NOOP by which the pool proves a kept session before its next
// operation.
QString probed(int number) { return QStringLiteral("C: %1 NOOP\nS: %1 OK done\n").arg(tag(number)); }

// One page of an honest server whose Drafts folder holds the UIDs
// 1..`total`, each the single revision of a draft of its own (`markers`
// with the draft id and revision marker made from the UID): on a kept
// session the probe, then SELECT, the search above `cursor`, then one
// header fetch per UID of the page.
QString draftsPage(int &tagNumber, qint64 cursor, int total, const QString &markers)
{
    QString script = cursor == 0 ? QString() : probed(tagNumber++);
    script += selected(tagNumber++, QStringLiteral("\"Drafts\""));
    QString matches;
    for (qint64 uid = cursor + 1; uid <= total; ++uid)
        matches += ' ' + QString::number(uid);
    script += QStringLiteral("C: %1 UID SEARCH UID %2:4294967295 HEADER X-Veltrano-Draft-ID \"\"\n"
                             "S: * SEARCH%3\nS: %1 OK searched\n")
                  .arg(tag(tagNumber++))
                  .arg(cursor + 1)
                  .arg(matches);
    const qsizetype size = markers.toUtf8().size();
    QString escaped = markers;
    escaped.replace(QStringLiteral("\r"), QStringLiteral("\\r")).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    for (qint64 uid = cursor + 1; uid <= std::min<qint64>(cursor + ProviderDraftPage::maxRevisions, total); ++uid) {
        QString own = escaped;
        own.replace(kDraftId, QStringLiteral("%1").arg(uid, 32, 16, QLatin1Char('0')))
            .replace(kRevision, QStringLiteral("e%1").arg(uid, 31, 16, QLatin1Char('0')));
        script += QStringLiteral("C: %1 UID FETCH %2 (UID BODY.PEEK[%3])\n"
                                 "S: * %2 FETCH (UID %2 BODY[%3] {%4}\nR: %5\nS: )\nS: %1 OK fetched\n")
                      .arg(tag(tagNumber++))
                      .arg(uid)
                      .arg(kMarkers)
                      .arg(size)
                      .arg(own);
    }
    return script;
}

class ScriptedProviderDraftIndex : public GatewayFixture {};

TEST_F(ScriptedProviderDraftIndex, AnIndexHoldsAtMost4096Records)
{
    // 4,096 drafts fill 82 pages (the last one of 46) and make an index;
    // with one more the 82nd page carries the read past the limit, and it
    // stops there, before any history lookup.
    const QString markers = markerBlock(passwordAccount("127.0.0.1", 1));
    for (const int total : {int(ProviderDraftIndex::maxRevisions), int(ProviderDraftIndex::maxRevisions) + 1}) {
        SCOPED_TRACE(total);
        QString script = signedIn(QStringLiteral("UIDPLUS"));
        int tagNumber = 2;
        for (qint64 cursor = 0; cursor < total; cursor += ProviderDraftPage::maxRevisions)
            script += draftsPage(tagNumber, cursor, total, markers);
        const bool fits = total == ProviderDraftIndex::maxRevisions;
        if (fits) // no history folder
            script += probed(tagNumber) + QStringLiteral("C: %1 LIST \"\" \"*\"\nS: * LIST (\\Drafts) \"/\" \"Drafts\"\n"
                                                         "S: %1 OK listed\n")
                                              .arg(tag(tagNumber + 1));
        ScriptedPeer peer(script + QStringLiteral("X\n"), test::ScriptedPeerOptions::implicitTls());
        MailGateway gateway({}, options());
        const ClientAccount account = passwordAccount(peer.host(), peer.port());
        const ProviderDraftTarget target(account.draftMailbox(), QStringLiteral("Drafts"), 7);
        // 83 pooled operations take longer than outcomeOf waits.
        try {
            const ProviderDraftIndex index = test::runTask(gateway.readProviderDraftIndex(account, target, {}), 120s);
            EXPECT_TRUE(fits);
            EXPECT_EQ(index.records().size(), total);
        } catch (const MailFailure &f) {
            EXPECT_FALSE(fits);
            EXPECT_EQ((Outcome{QStringLiteral("MailFailure"), f.message(), f.transient()}),
                      refused("Draft history limit reached. Local state is retained."));
        }
        expectPlayed(peer);
    }
}

TEST_F(ScriptedProviderDraftIndex, OnlyAPlainSelectableHistoryFolderIsRead)
{
    // An empty Drafts folder; the tracked draft sends the index to the
    // history folder, which the server lists as given.
    const QString upToList = signedIn(QStringLiteral("UIDPLUS")) + selected(2, QStringLiteral("\"Drafts\"")) +
                             QStringLiteral("C: A0003 UID SEARCH UID 1:4294967295 HEADER X-Veltrano-Draft-ID \"\"\n"
                                            "S: * SEARCH\nS: A0003 OK searched\n") +
                             probed(4) +
                             QStringLiteral("C: A0005 LIST \"\" \"*\"\n"
                                            "S: * LIST (\\HasNoChildren) \"/\" INBOX\n"
                                            "S: * LIST (\\Drafts \\HasNoChildren) \"/\" \"Drafts\"\n");
    const QString history = QStringLiteral("\"Veltrano Draft History\"");
    const struct {
        const char *name;
        QString listed;
        QString after;
        Outcome outcome;
    } cases[] = {
        // The one usable form: selected, then searched for the draft.
        {"plain", "S: * LIST (\\HasNoChildren) \"/\" " + history + "\n",
         selected(6, history, 11) + probed(7) +
             QStringLiteral("C: A0008 SELECT %1\nS: * OK [UIDVALIDITY 11] ok\nS: A0008 OK selected\n"
                            "C: A0009 UID SEARCH HEADER X-Veltrano-Draft-ID \"%2\"\nS: * SEARCH\nS: A0009 OK searched\n")
                 .arg(history, kDraftId),
         {}},
        // A second Drafts folder: its records would be taken for drafts.
        {"flagged \\Drafts", "S: * LIST (\\Drafts \\HasNoChildren) \"/\" " + history + "\n", QString(),
         refused("The Veltrano draft history folder is unavailable.")},
        // Only the parent of other folders; it holds no messages.
        {"\\Noselect", "S: * LIST (\\Noselect \\HasChildren) \"/\" " + history + "\n", QString(),
         refused("The Veltrano draft history folder is unavailable.")},
        {"listed twice", "S: * LIST () \"/\" " + history + "\nS: * LIST () \".\" " + history + "\n", QString(),
         refused("The Veltrano draft history folder is unavailable.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(upToList + c.listed + QStringLiteral("S: A0005 OK listed\n") + c.after + QStringLiteral("X\n"),
                          test::ScriptedPeerOptions::implicitTls());
        MailGateway gateway({}, options());
        const ClientAccount account = passwordAccount(peer.host(), peer.port());
        const ProviderDraftTarget target(account.draftMailbox(), QStringLiteral("Drafts"), 7);
        EXPECT_EQ(outcomeOf(gateway.readProviderDraftIndex(account, target, {kDraftId})), c.outcome);
        // Nothing is selected, searched or created in a refused folder.
        expectPlayed(peer);
    }
}

} // namespace
} // namespace veltrano::gateway
