/*
 * Tests the bounded message lists the cache keeps per account and folder. It checks how a saved
 * page is cut to its newest 50 messages and to byte limits on bodies, and how that list is written
 * as JSON in pieces and decoded back. It also checks which pages are refused for mixed identities,
 * and how saveHeaders, saveMessage, forgetMessage and saveFolders merge with or drop what was
 * stored. Most tests share the fixture's one cache. Tables whose cases need an empty file build a
 * fresh MailboxCacheRig per case. Lists are read back through messages() and compared whole, so
 * headers, flags and attachments must come back equal.
 */
#include "mailbox_cache_fixture.h"

#include "core/json_bulk.h"
#include "data/cache/mailbox_cache_lists.h"

namespace veltrano::test {
namespace {

using MailboxCacheLists = MailboxCacheFixture;

const QString kInbox = QStringLiteral("INBOX");

// Rebuilds a message from its fields after `change` edits them, so a test can alter any field,
// such as setting graphId to std::nullopt or giving a Graph message a uid.
MailItem withFields(const MailItem &message, const std::function<void(MailItem::Fields &)> &change)
{
    MailItem::Fields fields = message.fields();
    change(fields);
    return MailItem(fields);
}

// Reduces a stored list to which entries kept their body, the one thing the size limits decide.
QList<bool> loadedFlags(const QList<MailItem> &messages)
{
    QList<bool> flags;
    for (const MailItem &message : messages)
        flags.append(message.bodyLoaded());
    return flags;
}

// uids count down from `count`, newest first, each loaded with `body`.
QList<MailItem> loadedPage(int count, const QString &body)
{
    QList<MailItem> page;
    for (int uid = count; uid > 0; --uid)
        page.append(loaded(header(uid), body, std::nullopt));
    return page;
}

TEST_F(MailboxCacheLists, AStoredListKeepsTheNewest50AndBodiesWithinTheirLimits)
{
    const QString ascii = QStringLiteral("x");
    const QString twoBytes = QStringLiteral("é");
    // 17 bodies of 250,000 bytes, each under the 256 KiB body limit. The first 16 make 4,000,000
    // bytes and fit the 4 MiB (4,194,304) budget. The 17th would make 4,250,000 and is stored as a
    // header only. The small 18th still fits after it.
    QList<MailItem> budget = loadedPage(17, QString(250'000, 'x'));
    budget.append(loaded(header(100), "small"));
    struct Case {
        const char *name;
        QList<MailItem> page;
        QList<bool> loaded; // of the stored list, in order
    } const cases[] = {
        {"60 messages", loadedPage(60, "body"), QList<bool>(50, true)},
        {"a 300 KiB body first",
         {loaded(header(2), QString(300 * 1024, 'x')), loaded(header(1), "fine")},
         {false, true}},
        {"256 KiB of UTF-8", {loaded(header(1), twoBytes.repeated(131'072), std::nullopt)}, {true}},
        {"a byte over, in half as many characters",
         {loaded(header(1), twoBytes.repeated(131'072) + ascii, std::nullopt)},
         {false}},
        {"the formatted body counts too",
         {loaded(header(2), QString(262'000, 'x'), QString(144, 'f')),
          loaded(header(1), QString(262'000, 'x'), QString(145, 'f'))},
         {true, false}},
        {"4 MiB over the whole list", budget, QList<bool>(16, true) + QList<bool>{false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file per case, so no earlier case's list is there when this one is saved and
        // read.
        MailboxCacheRig rig;
        rig.open();
        runTask(rig.cache->saveHeaders(imapAccount(), kInbox, c.page));
        const QList<MailItem> stored = runTask(rig.cache->messages(imapAccount(), kInbox));
        ASSERT_EQ(loadedFlags(stored), c.loaded);
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const MailItem &given = c.page[i];
            // Trimming only cuts the tail, so stored[i] pairs with page[i]. A message over a limit
            // must equal the given one with only its body emptied and bodyLoaded cleared.
            EXPECT_EQ(stored[i], stored[i].bodyLoaded() ? given : given.copyWith({.body = "", .bodyLoaded = false}))
                << "message " << i << ": header, flags and attachments stay";
        }
    }
}

TEST_F(MailboxCacheLists, TheWrittenTextIsTheJsonOfTheBoundedList)
{
    // Escapes, two- to four-byte characters and lone surrogates in bodies,
    // formatted bodies and headers; a body over its limit; more than 50.
    const QString hostile = QStringLiteral("a\"b\\c\n\t\x01\x1f\x7f é € ") + QChar(0xd83d) + QChar(0xde00)
        + QChar(0xd800) + "x" + QChar(0xdc00) + QString(5000, 'y') + QChar(0xd83d);
    QList<MailItem> page = loadedPage(55, QStringLiteral("plain"));
    page[0] = loaded(header(55), hostile, hostile);
    page[1] = loaded(header(54), QString(300 * 1024, 'x'), QStringLiteral("<p>kept</p>"));
    page[2] = withFields(page[2], [&hostile](MailItem::Fields &f) {
        f.subject = hostile;
        f.attachments = {MailAttachment(hostile, 3)};
    });
    // Written in groups on several threads, the pieces make the one text.
    std::vector<QByteArray> pieces(7, QByteArray("left over"));
    const auto joined = [&pieces] {
        QByteArray text;
        for (const QByteArray &piece : pieces)
            text += piece;
        return text;
    };
    // 55 passes the 50 kept; 3 and 1 are fewer messages than pieces, so some pieces end up empty.
    for (const qsizetype count : {55, 3, 1}) {
        const QList<MailItem> part = page.first(count);
        mail_cache::writeBoundedMessageList(part, pieces);
        // The expected text is the bulk dump of boundedMessageList, the same trimming a stored
        // list gets.
        const QByteArray expected = json::dumpBulk(mail_cache::boundedMessageList(part));
        EXPECT_EQ(joined(), expected) << count << " messages";
        // Each piece is handed on whole, in order, while later ones may
        // still be written (and the receiver may then empty it).
        QByteArray handedOn;
        size_t next = 0;
        // The callback must see each index once, in rising order. Clearing a piece after reading
        // it must not change what later calls hand on.
        mail_cache::writeBoundedMessageList(part, pieces, [&](size_t index) {
            EXPECT_EQ(index, next++);
            handedOn += pieces[index];
            pieces[index].clear();
        });
        // Every piece is handed on, empty ones included.
        EXPECT_EQ(next, pieces.size());
        EXPECT_EQ(handedOn, expected) << count << " messages";
    }
    // An empty list still writes a whole text across the pieces.
    mail_cache::writeBoundedMessageList({}, pieces);
    EXPECT_EQ(joined(), "[]");
}

TEST_F(MailboxCacheLists, AListDecodesInOrderAndFailsAtItsFirstElementThatDoesNot)
{
    // A list of short bodies decodes on the calling thread, one with
    // megabytes of them on several: the same messages in the same order, and
    // the failure of the first element that does not decode, not a later
    // one's.
    for (const int bodyChars : {10, 60'000}) {
        SCOPED_TRACE(bodyChars);
        // Twenty bodies of 60,000 characters make about 1.2 million characters, the case meant to
        // decode on several threads.
        const QList<MailItem> page = loadedPage(20, QString(bodyChars, 'x'));
        json::Json list = mail_cache::boundedMessageList(page);
        // Also as the list's text is read, element by element.
        const auto decodeAsRead = [](const json::Json &value) {
            const QByteArray text = json::dump(value);
            // The reader needs kPadding bytes after the text. It is given only the text's own
            // length, with the padding lying past it in the same buffer.
            const QByteArray padded = text + QByteArray(json::BulkReader::kPadding, ' ');
            json::BulkReader reader(1 << 24);
            mail_cache::MessageDecoder decoder;
            EXPECT_TRUE(reader.parsePaddedArray(QByteArrayView(padded).first(text.size()), decoder));
            return decoder.messages();
        };
        EXPECT_EQ(mail_cache::decodeMessages(list), page);
        EXPECT_EQ(decodeAsRead(list), page);
        // Element 3 breaks with a bad date and element 12 with a non-string subject. Only the
        // earlier timestamp failure may surface, whichever thread reaches element 12.
        list[3]["date"] = "yesterday";
        list[12]["subject"] = 5;
        EXPECT_EQ(catchFailure([&] { mail_cache::decodeMessages(list); }), formatFailure("Invalid timestamp."));
        EXPECT_EQ(catchFailure([&] { decodeAsRead(list); }), formatFailure("Invalid timestamp."));
    }
}

TEST_F(MailboxCacheLists, APageThatDoesNotBelongTogetherIsRefusedWhole)
{
    const ClientAccount imap = imapAccount();
    const ClientAccount graph = graphAccount();
    const auto graphId = [](const QString &id) { return graphMessage(id); };
    const auto withGraphId = [](const MailItem &m, std::optional<QString> id) {
        return withFields(m, [&](auto &f) { f.graphId = id; });
    };
    struct Case {
        const char *name;
        ClientAccount account;
        QString folder;
        QList<MailItem> page;
        bool accepted;
    } const cases[] = {
        {"IMAP page", imap, kInbox, {header(2), header(1)}, true},
        {"two UIDVALIDITY values", imap, kInbox, {header(2, kInbox, 7), header(1, kInbox, 8)}, false},
        {"UID 0", imap, kInbox, {header(0)}, false},
        {"UIDVALIDITY 0", imap, kInbox, {header(1, kInbox, 0)}, false},
        {"IMAP message with a Graph id", imap, kInbox, {withGraphId(header(1), "id")}, false},
        {"message of another folder", imap, kInbox, {header(2), header(1, "Sent")}, false},
        {"the same message twice", imap, kInbox, {header(1), header(1).copyWith({.read = true})}, false},
        {"Graph page", graph, "inbox-id", {graphId("A"), graphId(QString(8192, 'b')), graphId("é\u0080")}, true},
        {"Graph message with UID 1", graph, "inbox-id", {withFields(graphId("A"), [](auto &f) { f.uid = 1; })},
         false},
        {"Graph message with UIDVALIDITY 1", graph, "inbox-id",
         {withFields(graphId("A"), [](auto &f) { f.validity = 1; })}, false},
        {"Graph message without id", graph, "inbox-id", {withGraphId(graphId("A"), std::nullopt)}, false},
        {"empty Graph id", graph, "inbox-id", {graphId("")}, false},
        {"Graph id of 8,193 characters", graph, "inbox-id", {graphId(QString(8193, 'b'))}, false},
        {"Graph id with DEL", graph, "inbox-id", {graphId("a\u007f")}, false},
        {"Graph id with a line feed", graph, "inbox-id", {graphId("a\nb")}, false},
        {"the same Graph id twice", graph, "inbox-id", {graphId("A"), graphId("A")}, false},
    };
    // All cases share one cache, so `before` is whatever the last accepted page left for that
    // account and folder. A refused page must leave it as it was.
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<MailItem> before = runTask(cache->messages(c.account, c.folder));
        const MailboxCacheRefresh token = runTask(cache->captureRefresh(c.account));
        const CaughtFailure outcome = catchFailure([&] { runTask(cache->saveHeaders(c.account, c.folder, c.page)); });
        EXPECT_EQ(outcome, c.accepted ? noFailure() : formatFailure("Invalid offline message identity."));
        EXPECT_EQ(runTask(cache->messages(c.account, c.folder)), c.accepted ? c.page : before);
        // A refused page leaves the account's token current. An accepted one writes and so moves
        // it on.
        EXPECT_EQ(cache->isRefreshCurrent(token), !c.accepted) << "a refused page writes nothing";
    }
}

TEST_F(MailboxCacheLists, AHeaderRefreshKeepsTheBodiesAlreadySaved)
{
    open();
    const ClientAccount account = imapAccount();
    runTask(cache->saveHeaders(account, kInbox, {loaded(header(3), "three"), loaded(header(2), "two"), header(1)}));

    // Message 3 comes back as a header with a new flag, 2 with a new body, 1
    // is gone and 4 is new.
    const MailItem three = header(3).copyWith({.read = true});
    const MailItem two = loaded(header(2), "two, again", std::nullopt);
    runTask(cache->saveHeaders(account, kInbox, {header(4), three, two}));
    EXPECT_EQ(runTask(cache->messages(account, kInbox)),
              QList<MailItem>({header(4), loaded(three, "three"), two}));
}

TEST_F(MailboxCacheLists, SaveMessageReplacesOnlyAMessageTheListHolds)
{
    open();
    const ClientAccount account = imapAccount();
    runTask(cache->saveHeaders(account, kInbox, {header(3), loaded(header(2), "two"), header(1)}));
    const MailboxCacheRefresh token = runTask(cache->captureRefresh(account));

    // UID 9 is not in the list, and "Sent" has no list, so neither call writes and the token stays
    // current.
    runTask(cache->saveMessage(account, header(9)));
    runTask(cache->saveMessage(account, header(1, "Sent")));
    EXPECT_TRUE(cache->isRefreshCurrent(token)) << "nothing was written";
    // Still only the INBOX list: saveMessage made no list for "Sent".
    EXPECT_EQ(cache->usage().count, 1);

    const MailItem starred = header(2).copyWith({.starred = true});
    // A header-only save of a stored message keeps its stored body "two" and takes the star. The
    // loaded save of 1 replaces it, body and all.
    runTask(cache->saveMessage(account, starred));
    const MailItem opened = loaded(header(1), "one");
    runTask(cache->saveMessage(account, opened));
    EXPECT_EQ(runTask(cache->messages(account, kInbox)), QList<MailItem>({header(3), loaded(starred, "two"), opened}));
}

TEST_F(MailboxCacheLists, ForgetMessageRemovesOnlyTheMessageItNames)
{
    open();
    const ClientAccount imap = imapAccount();
    runTask(cache->saveHeaders(imap, kInbox, {header(3), header(2), header(1)}));
    runTask(cache->forgetMessage(imap, header(2)));
    // Matching needs both UID and UIDVALIDITY, so message 3 stays.
    runTask(cache->forgetMessage(imap, header(3, kInbox, 8))); // same UID, other UIDVALIDITY
    EXPECT_EQ(runTask(cache->messages(imap, kInbox)), QList<MailItem>({header(3), header(1)}));

    const ClientAccount graph = graphAccount();
    runTask(cache->saveHeaders(graph, "inbox-id", {graphMessage("A"), graphMessage("B")}));
    runTask(cache->forgetMessage(graph, graphMessage("A")));
    EXPECT_EQ(runTask(cache->messages(graph, "inbox-id")), QList<MailItem>{graphMessage("B")});

    // A folder without a saved list gets an empty one.
    const MailboxCacheUsage before = cache->usage();
    runTask(cache->forgetMessage(imap, header(1, "Archive")));
    // usage().count counts stored snapshots, so the new empty Archive list adds one.
    EXPECT_EQ(cache->usage().count, before.count + 1);
    EXPECT_TRUE(runTask(cache->messages(imap, "Archive")).isEmpty());
}

// forgetMessage looks at no more than "graphId", "uid" and "validity", so it
// can remove an element that no longer decodes and mend the list.
TEST_F(MailboxCacheLists, ForgetMessageMendsAListWithAnElementThatDoesNotDecode)
{
    open();
    const ClientAccount account = imapAccount();
    runTask(cache->saveHeaders(account, kInbox, {header(1)}));
    const QString scope = mail_cache::scopeOf(account);
    const QString name = mail_cache::messageListName(kInbox);
    // An element with only uid and validity lacks the other fields, so the list no longer decodes.
    const json::Json list = json::parse(QByteArray(R"([{"uid":5,"validity":7}])"));
    // The only row, the INBOX list, is overwritten with this list sealed under the stored key for
    // the same scope and name, so the cache opens it as its own.
    inspect().run("UPDATE snapshots SET encrypted = ?1", snapshotCipher().seal(scope, name, json::dump(list)));

    // Both calls decode the whole list and fail on the bad element. forgetMessage then matches uid
    // 5 and validity 7 and removes it.
    EXPECT_EQ(catchFailure([&] { runTask(cache->messages(account, kInbox)); }), typeFailure());
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveMessage(account, header(5))); }), typeFailure());
    runTask(cache->forgetMessage(account, header(5)));
    EXPECT_TRUE(runTask(cache->messages(account, kInbox)).isEmpty());
}

TEST_F(MailboxCacheLists, SaveFoldersDropsTheListsOfFoldersNoLongerListed)
{
    open();
    const ClientAccount account = imapAccount();
    const QList<MailFolder> both = {MailFolder("INBOX", "Inbox", "inbox", true), MailFolder("Old", "Old", "", true)};
    runTask(cache->saveFolders(account, both));
    runTask(cache->saveHeaders(account, kInbox, {header(1)}));
    runTask(cache->saveHeaders(account, "Old", {header(2, "Old")}));
    // Account b's list of a folder with the same name must survive a's folder change.
    runTask(cache->saveHeaders(imapAccount("b"), "Old", {header(2, "Old")}));

    const QList<MailFolder> inboxOnly = {both[0].withUnreadCount(4)};
    // "Old" is no longer listed, so its list is dropped with it.
    runTask(cache->saveFolders(account, inboxOnly));
    EXPECT_EQ(runTask(cache->folders(account)), inboxOnly);
    EXPECT_EQ(runTask(cache->messages(account, kInbox)).size(), 1);
    EXPECT_TRUE(runTask(cache->messages(account, "Old")).isEmpty());
    EXPECT_EQ(runTask(cache->messages(imapAccount("b"), "Old")).size(), 1) << "another account keeps its lists";

    QList<MailFolder> many;
    for (int i = 0; i < 1001; ++i)
        many.append(MailFolder(QString::number(i), "f", "", true));
    // 1,001 folders are refused and nothing is written; 1,000 is the most accepted.
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveFolders(account, many)); }),
              formatFailure("Too many folders for offline storage."));
    EXPECT_EQ(runTask(cache->folders(account)), inboxOnly);
    many.removeLast();
    runTask(cache->saveFolders(account, many));
    EXPECT_EQ(runTask(cache->folders(account)).size(), 1000);

    // 1,000 folders whose encoded list passes 8 MiB.
    for (MailFolder &folder : many)
        folder = MailFolder(folder.path() + QString(8400, 'p'), "f", "", true);
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveFolders(account, many)); }),
              formatFailure("Offline snapshot too large."));
}

} // namespace
} // namespace veltrano::test
