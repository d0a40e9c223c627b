/*
 * Tests that retainedDraftAttachmentIds collects the ids of draft-attachment lists held as JSON
 * text under "attachments" members at any depth. It searches sealed conflict records and sync_meta
 * values whose keys begin "recovery:". One value that cannot be opened or decoded makes the whole
 * call throw instead of returning partial ids. Each test gets its own store from the fixture:
 * conflict rows are sealed and inserted through a raw connection, and metadata is written as JSON
 * text through setSyncMeta.
 */
#include "store_fixture.h"

#include <functional>

namespace veltrano::test {
namespace {

// Formats n as a 32-digit, zero-padded lowercase hex id; for example, 26 becomes 30 zeros followed
// by "1a". The expected sets are rebuilt from the same small integers.
QString attachmentId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

// The JSON text of a draft-attachment list with the given ids.
std::string attachmentList(std::initializer_list<int> ids)
{
    // Only the id varies between entries; name, size 3 and a 64-character sha256 are fixed. An
    // empty id list dumps as "[]".
    json::Json list = json::Json::array();
    for (const int n : ids)
        list.push_back(json::Json::object({{"id", attachmentId(n).toStdString()},
                                           {"name", "file.txt"},
                                           {"size", 3},
                                           {"sha256", std::string(64, 'a')}}));
    // Returned as text because the store decodes an "attachments" string as JSON; a non-string
    // member is only searched deeper, as case c2 shows.
    return list.dump();
}

// setMeta stores a JSON value as its text under a sync_meta key; addConflict seals a record for
// the sync_conflicts row, as another device's sync would.
class RetainedTest : public StoreTest {
protected:
    void setMeta(const QString &key, const json::Json &value) { store->setSyncMeta(key, json::dumpText(value)); }
    void addConflict(const QString &id, const json::Json &record) { insertConflict(id, json::dump(record).constData()); }

    // Opened in a member initializer, which runs after the StoreTest base has created the
    // temporary folder and cipher.
    std::unique_ptr<ClientStore> store = openStore();
};

TEST_F(RetainedTest, AnEmptyStoreRetainsNothing)
{
    EXPECT_TRUE(store->retainedDraftAttachmentIds().isEmpty());
    // A deleted-draft preference record and a metadata key outside "recovery:" add no ids.
    store->save("draft-state:d", "preference", parseJson(R"({"deleted":true})"));
    store->setSyncMeta("binding", "{}");
    EXPECT_TRUE(store->retainedDraftAttachmentIds().isEmpty());
}

TEST_F(RetainedTest, AttachmentListsAreFoundAtAnyDepthOfConflictsAndRecoveryValues)
{
    using json::Json;
    // An "attachments" text nested in a list inside a map.
    addConflict("c1", Json::object({{"entityId", "draft:1"},
                                    {"draft", Json::object({{"versions", Json::array({
                                                  Json::object({{"attachments", attachmentList({1})}}),
                                                  Json::object({{"x", Json::object({{"attachments", attachmentList({2, 3})}})}}),
                                              })}})}}));
    // An "attachments" member that is not a text is searched like any other.
    addConflict("c2", Json::object({{"attachments", Json::array({Json::object({{"attachments", attachmentList({4})}})})},
                                    {"other", Json::object({{"attachments", nullptr}, {"n", 5}})}}));
    // The recovery value is searched below its top level; the empty list adds nothing.
    setMeta("recovery:drafts", Json::object({{"items", Json::array({Json::object({{"attachments", attachmentList({5})}}),
                                                                    Json::object({{"attachments", attachmentList({})}})})}}));
    // Valid JSON that is not an object is passed over without failing the call.
    setMeta("recovery:plain", Json("not an object"));
    // Only keys beginning "recovery:" are scanned.
    setMeta("imap-signature-recovery:signature:a", Json::object({{"attachments", attachmentList({6})}}));
    // This key contains "recovery:" but does not begin with it, so id 7 stays out, like id 6.
    setMeta("draft-recovery:x", Json::object({{"attachments", attachmentList({7})}}));

    // Ids 1 to 4 come from the two conflicts and id 5 from "recovery:drafts".
    QSet<QString> expected;
    for (const int n : {1, 2, 3, 4, 5})
        expected.insert(attachmentId(n));
    EXPECT_EQ(store->retainedDraftAttachmentIds(), expected);
}

TEST_F(RetainedTest, AValueThatDoesNotOpenOrDecodeFailsTheWholeCall)
{
    using json::Json;
    // Each case plants one bad value beside a good recovery entry; the call must throw the given
    // message rather than return id 1.
    const struct {
        const char *name;
        std::function<void()> put;
        QString failure;
    } cases[] = {
        {"attachments text that is not JSON",
         [this] { addConflict("c", Json::object({{"attachments", "[{"}})); }, "Invalid JSON text."},
        {"attachment that is invalid",
         [this] {
             addConflict("c", Json::object({{"attachments", R"([{"id":"x","name":"a","size":1,"sha256":"b"}])"}}));
         },
         "Invalid draft attachment."},
        {"recovery value that is not JSON", [this] { store->setSyncMeta("recovery:x", "{"); },
         "Invalid JSON text."},
        {"recovery value sealed for another key",
         [this] {
             // The value is sealed for key "recovery:y" but stored under "recovery:x", so opening
             // it fails authentication.
             raw().run(QStringLiteral("INSERT INTO sync_meta VALUES ('recovery:x', ?1)"),
                         sealFor("sync_meta", "recovery:y", "value", "{}"));
         },
         AuthenticationError().message()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written again on every pass because the cleanup below empties both tables.
        store->setSyncMeta("recovery:good", QString::fromStdString(attachmentList({1})));
        c.put();
        EXPECT_EQ(failureMessage([&] { store->retainedDraftAttachmentIds(); }), c.failure);
        raw().exec(QStringLiteral("DELETE FROM sync_conflicts; DELETE FROM sync_meta"));
    }
}

} // namespace
} // namespace veltrano::test
