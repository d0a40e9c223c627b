/*
 * Tests the plaintext inner content of an account backup. writeAccountBackupContent turns
 * accounts, records, appearance and mailbox keys into JSON text, and readAccountBackupContent
 * parses and checks that text into an AccountBackupBundle. A round trip fixes the member order and
 * shows that preference records are dropped. A table of single edits, each applied to a fresh
 * valid document, probes every limit on both sides of its boundary. Raw-text cases cover the byte
 * limit and input that does not parse, and every refusal is expected as the one damaged failure.
 */
#include "backup_fixture.h"
#include "data/backup/account_backup_content.h"

#include <QDateTime>

#include <functional>

namespace veltrano::test {
namespace {

// A fixed creation time keeps the createdAt text predictable. The assertion below shows it is
// written in UTC with milliseconds and a trailing Z.
const QDateTime kCreatedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Builds the baseline every table case edits: the password account acct-0 and the oauth account
// acct-g, an identity and a signature record for acct-0, and one mailbox key for acct-g. The cases
// rely on this order: accounts[0] is acct-0, accounts[1] is the oauth account, records[0] is the
// identity and records[1] is the signature.
json::Json validContent()
{
    return json::parse(writeAccountBackupContent(
        {backupAccount(0), oauthAccount()},
        {identityRecord("acct-0", "User Zero"), signatureRecord("acct-0", "Regards\nGet Veltrano")}, appearancePart(),
        {{"acct-g", "{\"k\":1}"}}, kCreatedAt));
}

TEST(AccountBackupContent, WritesTheInnerObjectInItsOrderAndReadsItBack)
{
    // The records are given out of order, with a preference record first. Reading back shows the
    // preference is dropped and the other two keep their input order, signature before identity.
    const QByteArray text = writeAccountBackupContent(
        {oauthAccount()},
        {ClientRecord{"preferences", "preference", parsed(R"({"theme":"plum"})")},
         signatureRecord("acct-g", "Ann"), identityRecord("acct-g", "Ann Smith")},
        appearancePart(), {{"acct-g", "key text"}}, kCreatedAt);
    // The expected key list is not alphabetical, so the check passes only if parsing keeps the
    // order the writer emitted.
    const json::Json content = json::parse(text);
    std::vector<std::string> keys;
    for (const auto &item : content.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "v", "createdAt", "accounts", "appearance", "mailboxKeys",
                                              "records"}));
    EXPECT_EQ(content["type"], "veltrano-account-backup");
    EXPECT_EQ(content["createdAt"], "2027-01-15T08:00:00.000Z");
    // Accounts are written in the toJson(true) form, and that form carries the OAuth refresh token
    // into the content.
    EXPECT_EQ(content["accounts"][0], oauthAccount().toJson(true));
    EXPECT_EQ(content["accounts"][0]["oauthRefreshToken"], "refresh");
    EXPECT_EQ(content["records"].size(), 2u) << "the preference record is left out";

    const AccountBackupBundle bundle = readAccountBackupContent(text);
    EXPECT_EQ(bundle.accounts(), QList<ClientAccount>{oauthAccount()});
    ASSERT_EQ(bundle.records().size(), 2u);
    EXPECT_EQ(bundle.records()[0].id, "signature:acct-g");
    EXPECT_EQ(bundle.records()[1].payload, parsed(R"({"name":"Ann Smith"})"));
    EXPECT_EQ(bundle.appearance(), appearancePart());
    EXPECT_EQ(bundle.mailboxKeys(), (std::map<QString, QString>{{"acct-g", "key text"}}));
}

// Each case applies one edit to validContent and reads the dumped text. Every refusal, whatever
// rule it breaks, must surface as the same damaged failure.
TEST(AccountBackupContent, EveryRuleRefusesTheWholeBackupAsDamaged)
{
    using Change = std::function<void(json::Json &)>;
    auto account = [](int i) { return backupAccount(i).toJson(true); };
    // The generated lists hold only acct-0 onward and never acct-g, so the 50 and 51 account cases
    // also clear mailboxKeys. The acct-g key would otherwise be refused as a key of an account not
    // in the file.
    auto accounts = [&](int count) {
        json::Json list = json::Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(account(i));
        return list;
    };
    // Pushes identical records and then renames them identity:a0, identity:a1 and so on, so ids
    // are distinct. Accounts named a0 and up are not in the file, which the table shows is allowed
    // for records.
    auto records = [](int count) {
        json::Json list = json::Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(parsed(R"({"id":"identity:a","kind":"identity","payload":{"name":"A"}})"));
        for (int i = 0; i < count; ++i)
            list[i]["id"] = "identity:a" + std::to_string(i);
        return list;
    };
    // Appends one record after the two valid ones, so the case tests only the added record.
    auto record = [](const char *text) { return [=](json::Json &c) { c["records"].push_back(parsed(text)); }; };
    // Edits records[0], the identity payload. A key of "name" replaces the name, and any other key
    // adds a second member.
    auto payload = [](const char *key, const QString &value) {
        return [=](json::Json &c) { c["records"][0]["payload"][key] = json::fromQString(value); };
    };
    struct Case {
        const char *what;
        Change change;
        CaughtFailure expected;
    };
    // Boundaries are traced as written. A record id of 240 units is the 9-unit prefix identity:
    // plus 231 units. Two accounts share an id once accounts[0] is renamed acct-g. A repeated
    // record id reuses identity:acct-0 from the baseline. The 4,096-unit mailbox key is added for
    // acct-0 alongside the existing acct-g key. A version of 1.0 is refused although it equals 1.
    const std::vector<Case> cases = {
        {"valid", [](json::Json &) {}, noFailure()},
        {"further keys are ignored", [](json::Json &c) { c["note"] = 1; }, noFailure()},
        {"not an object", [](json::Json &c) { c = json::Json::array(); }, damaged()},
        {"another type", [](json::Json &c) { c["type"] = "veltrano-encrypted-account-backup"; }, damaged()},
        {"version 2", [](json::Json &c) { c["v"] = 2; }, damaged()},
        {"version 1.0", [](json::Json &c) { c["v"] = 1.0; }, damaged()},
        {"no createdAt", [](json::Json &c) { c.erase("createdAt"); }, damaged()},
        {"createdAt a number", [](json::Json &c) { c["createdAt"] = 0; }, damaged()},
        {"accounts not an array", [](json::Json &c) { c["accounts"] = json::Json::object(); }, damaged()},
        {"no accounts", [&](json::Json &c) { c["accounts"] = accounts(0); }, damaged()},
        {"50 accounts", [&](json::Json &c) { c["accounts"] = accounts(50); c["mailboxKeys"] = json::Json::object(); }, noFailure()},
        {"51 accounts", [&](json::Json &c) { c["accounts"] = accounts(51); c["mailboxKeys"] = json::Json::object(); }, damaged()},
        {"an account that is no object", [](json::Json &c) { c["accounts"].push_back("acct-9"); }, damaged()},
        {"an account without a field", [](json::Json &c) { c["accounts"][0].erase("imapHost"); }, damaged()},
        {"an account that fails validation", [](json::Json &c) { c["accounts"][0]["smtpPort"] = 0; }, damaged()},
        {"an oauth account without tokens",
         [](json::Json &c) { c["accounts"][1]["oauthAccessToken"] = ""; c["accounts"][1]["oauthRefreshToken"] = ""; },
         damaged()},
        {"an id of 200 units", [](json::Json &c) { c["accounts"][0]["id"] = std::string(200, 'x'); }, noFailure()},
        {"an id of 201 units", [](json::Json &c) { c["accounts"][0]["id"] = std::string(201, 'x'); }, damaged()},
        {"two accounts with one id", [](json::Json &c) { c["accounts"][0]["id"] = "acct-g"; }, damaged()},
        {"records not an array", [](json::Json &c) { c["records"] = json::Json::object(); }, damaged()},
        {"250 records", [&](json::Json &c) { c["records"] = records(250); }, noFailure()},
        {"251 records", [&](json::Json &c) { c["records"] = records(251); }, damaged()},
        {"a record that is no object", [](json::Json &c) { c["records"].push_back(1); }, damaged()},
        {"a preference record", record(R"({"id":"preferences","kind":"preference","payload":{"theme":"plum"}})"),
         damaged()},
        {"a record id that is no text", record(R"({"id":7,"kind":"identity","payload":{"name":"A"}})"), damaged()},
        {"a payload that is no object", record(R"({"id":"identity:b","kind":"identity","payload":"A"})"), damaged()},
        {"an identity id of another kind", record(R"({"id":"signature:b","kind":"identity","payload":{"name":"A"}})"),
         damaged()},
        {"an identity id without account", record(R"({"id":"identity:","kind":"identity","payload":{"name":"A"}})"),
         damaged()},
        {"a record of an account not in the file",
         record(R"({"id":"identity:gone","kind":"identity","payload":{"name":"A"}})"), noFailure()},
        {"a record id of 240 units",
         [](json::Json &c) { c["records"][0]["id"] = "identity:" + std::string(231, 'x'); }, noFailure()},
        {"a record id of 241 units",
         [](json::Json &c) { c["records"][0]["id"] = "identity:" + std::string(232, 'x'); }, damaged()},
        {"a repeated record id", record(R"({"id":"identity:acct-0","kind":"identity","payload":{"name":"B"}})"),
         damaged()},
        {"an identity payload with a second key", payload("text", "A"), damaged()},
        {"a name with a line feed", payload("name", "Ann\nSmith"), damaged()},
        {"a name with a carriage return", payload("name", "Ann\rSmith"), damaged()},
        {"a name of 500 units", payload("name", QString(500, QChar(u'n'))), noFailure()},
        {"a name of 501 units", payload("name", QString(501, QChar(u'n'))), damaged()},
        {"a name that is no text", [](json::Json &c) { c["records"][0]["payload"]["name"] = 1; }, damaged()},
        {"a signature of 100,000 units",
         [](json::Json &c) { c["records"][1]["payload"]["text"] = std::string(100'000, 's'); }, noFailure()},
        {"a signature of 100,001 units",
         [](json::Json &c) { c["records"][1]["payload"]["text"] = std::string(100'001, 's'); }, damaged()},
        {"a signature with a name", [](json::Json &c) { c["records"][1]["payload"] = parsed(R"({"name":"A"})"); },
         damaged()},
        {"appearance not an object", [](json::Json &c) { c["appearance"] = json::Json::array(); }, damaged()},
        {"no mailboxKeys", [](json::Json &c) { c.erase("mailboxKeys"); }, damaged()},
        {"a mailbox key of another account", [](json::Json &c) { c["mailboxKeys"]["acct-9"] = "k"; }, damaged()},
        {"an empty mailbox key", [](json::Json &c) { c["mailboxKeys"]["acct-0"] = ""; }, damaged()},
        {"a mailbox key of 4,096 units",
         [](json::Json &c) { c["mailboxKeys"]["acct-0"] = std::string(4096, 'k'); }, noFailure()},
        {"a mailbox key of 4,097 units",
         [](json::Json &c) { c["mailboxKeys"]["acct-0"] = std::string(4097, 'k'); }, damaged()},
        {"a mailbox key that is no text", [](json::Json &c) { c["mailboxKeys"]["acct-0"] = 1; }, damaged()},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps edits from piling up across cases. The case name is
        // streamed into the expectation so a failure says which rule broke.
        json::Json content = validContent();
        c.change(content);
        EXPECT_EQ(catchFailure([&] { readAccountBackupContent(json::dump(content)); }), c.expected) << c.what;
    }
}

TEST(AccountBackupContent, TextThatIsNoJsonOrTooLongIsDamaged)
{
    const QByteArray valid = json::dump(validContent());
    // Trailing spaces keep the JSON valid, so padding up to kMaxAccountBackupContentBytes varies
    // only the length. One byte more is refused for size alone.
    const QByteArray atLimit = valid + QByteArray(kMaxAccountBackupContentBytes - valid.size(), ' ');
    EXPECT_EQ(catchFailure([&] { readAccountBackupContent(atLimit); }), noFailure());
    EXPECT_EQ(catchFailure([&] { readAccountBackupContent(atLimit + ' '); }), damaged());
    // Dropping the final byte leaves text that does not parse.
    EXPECT_EQ(catchFailure([&] { readAccountBackupContent(valid.chopped(1)); }), damaged());
    EXPECT_EQ(catchFailure([&] { readAccountBackupContent(""); }), damaged());
    QByteArray overlong = valid;
    // This swaps bytes that are not valid UTF-8 into the identity name, which the dumped text
    // holds once. The text is otherwise well-formed JSON, so the refusal comes from the encoding
    // check.
    overlong.replace("User Zero", "User \xC0\xAF");
    EXPECT_EQ(catchFailure([&] { readAccountBackupContent(overlong); }), damaged());
}

} // namespace
} // namespace veltrano::test
