/*
 * Unit-tests the request builders directly, with no server or transport. Read builders must
 * produce exact encoded URIs for the identity, folder and message listings, a single folder, a
 * well-known alias and a message's MIME. Mutation builders must produce a method, a URI, an
 * optional JSON body and one success status. Argument checks throw GraphMailException codes while
 * the request is being built, and the order of the checks is also tested. The send body is base64
 * of UTF-8 MIME, bounded by maxGraphSendMimeBytes.
 */
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_mutation_requests.h"
#include "mail/graph/graph_read_requests.h"
#include "graph_test_support.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano::graph {
namespace {

const GraphEndpoint endpoint{QStringLiteral("graph.example.net"), 443};

// Runs the call and returns the code of the GraphMailException that catchGraph caught.
QString codeOf(const std::function<void()> &call)
{
    return test_support::catchGraph(call).code;
}

TEST(GraphReadRequests, BuildTheirAddresses)
{
    EXPECT_EQ(identityUri(endpoint).toEncoded(),
              "https://graph.example.net/v1.0/me?%24select=mail%2CuserPrincipalName%2CdisplayName");
    EXPECT_EQ(folderListing().firstPage(endpoint).toEncoded(),
              "https://graph.example.net/v1.0/me/mailFolders?%24top=100&%24select=id%2CdisplayName%2CparentFolderId%2C"
              "unreadItemCount%2CchildFolderCount%2CtotalItemCount");
    EXPECT_EQ(childFolderListing("p/1").firstPage(endpoint).toEncoded(),
              "https://graph.example.net/v1.0/me/mailFolders/p%2F1/childFolders?%24top=100&%24select=id%2CdisplayName%2C"
              "parentFolderId%2CunreadItemCount%2CchildFolderCount%2CtotalItemCount");
    // Listings keep the raw id in their segments; escaping happens only when the URI is built.
    EXPECT_EQ(childFolderListing("p/1").segments, QStringList({"v1.0", "me", "mailFolders", "p/1", "childFolders"}));
    EXPECT_EQ(folderUri(endpoint, "f#1").toEncoded(),
              "https://graph.example.net/v1.0/me/mailFolders/f%231?%24select=id%2CdisplayName%2CparentFolderId%2C"
              "unreadItemCount%2CchildFolderCount%2CtotalItemCount");
    EXPECT_EQ(wellKnownFolderUri(endpoint, "sentitems").toEncoded(),
              "https://graph.example.net/v1.0/me/mailFolders/sentitems?%24select=id");
    EXPECT_EQ(mimeUri(endpoint, "m?1").toEncoded(), "https://graph.example.net/v1.0/me/messages/m%3F1/$value");
    EXPECT_EQ(messageListing("inbox", 1).firstPage(endpoint).toEncoded(),
              "https://graph.example.net/v1.0/me/mailFolders/inbox/messages?%24top=1&%24orderby=receivedDateTime+desc&"
              "%24select=id%2Csubject%2Cfrom%2CreceivedDateTime%2CisRead%2Cflag%2ChasAttachments%2CbodyPreview");
    // The first query pair holds the page size as decimal text, so 100 appears as "100".
    EXPECT_EQ(messageListing("inbox", 100).firstPageQuery.first().second, "100");
}

TEST(GraphReadRequests, RefuseBadArgumentsBeforeSending)
{
    // Valid page sizes are 1 to 100 inclusive.
    EXPECT_EQ(codeOf([] { messageListing("f", 0); }), "invalid_page_size");
    EXPECT_EQ(codeOf([] { messageListing("f", 101); }), "invalid_page_size");
    // With both arguments bad, the empty id wins, so the id is checked before the size.
    EXPECT_EQ(codeOf([] { messageListing("", 0); }), "invalid_id") << "the id is checked first";
    EXPECT_EQ(codeOf([] { childFolderListing("a\tb"); }), "invalid_id");
    EXPECT_EQ(codeOf([] { folderUri(endpoint, ""); }), "invalid_id");
    EXPECT_EQ(codeOf([] { mimeUri(endpoint, QString(8193, u'm')); }), "invalid_id");
    for (const QString &alias : wellKnownFolderAliases())
        EXPECT_NO_THROW(wellKnownFolderUri(endpoint, alias));
    EXPECT_EQ(wellKnownFolderAliases().size(), 8);
    for (const char *alias : {"Inbox", "sentItems", "", "inbox ", "msgfolderroot"})
        EXPECT_EQ(codeOf([&] { wellKnownFolderUri(endpoint, alias); }), "invalid_folder_alias") << alias;
}

TEST(GraphMutationRequests, NameVerbPathBodyAndSuccessStatus)
{
    struct Case {
        GraphMutationRequest request;
        const char *verb;
        const char *uri;
        const char *body; // nullptr: none
        int success;
    };
    // The id holds '/', '=', '?' and '#'. In the expected URIs '=' stays literal and the others
    // are escaped.
    const QString id = QStringLiteral("AA/k=?#");
    const Case cases[] = {
        {moveRequest(endpoint, id, "dest/1"), "POST", "https://graph.example.net/v1.0/me/messages/AA%2Fk=%3F%23/move",
         R"({"destinationId":"dest/1"})", 201},
        {setReadRequest(endpoint, id, true), "PATCH", "https://graph.example.net/v1.0/me/messages/AA%2Fk=%3F%23",
         R"({"isRead":true})", 200},
        {setReadRequest(endpoint, id, false), "PATCH", "https://graph.example.net/v1.0/me/messages/AA%2Fk=%3F%23",
         R"({"isRead":false})", 200},
        {setFlaggedRequest(endpoint, id, true), "PATCH", "https://graph.example.net/v1.0/me/messages/AA%2Fk=%3F%23",
         R"({"flag":{"flagStatus":"flagged"}})", 200},
        {setFlaggedRequest(endpoint, id, false), "PATCH", "https://graph.example.net/v1.0/me/messages/AA%2Fk=%3F%23",
         R"({"flag":{"flagStatus":"notFlagged"}})", 200},
        {permanentDeleteRequest(endpoint, id), "POST",
         "https://graph.example.net/v1.0/me/messages/AA%2Fk=%3F%23/permanentDelete", nullptr, 204},
        {createFolderRequest(endpoint, "  Projects \"Q1\"\u00a0"), "POST", "https://graph.example.net/v1.0/me/mailFolders",
         R"({"displayName":"Projects \"Q1\""})", 201},
        {renameFolderRequest(endpoint, "f/1", "Ärchiv"), "PATCH", "https://graph.example.net/v1.0/me/mailFolders/f%2F1",
         R"({"displayName":"Ärchiv"})", 200},
        {deleteFolderRequest(endpoint, "f/1"), "DELETE", "https://graph.example.net/v1.0/me/mailFolders/f%2F1", nullptr,
         204},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(graphMutationVerb(c.request.method), c.verb) << c.uri;
        EXPECT_EQ(c.request.uri.toEncoded(), c.uri);
        EXPECT_EQ(c.request.body ? json::dump(*c.request.body) : QByteArray("<none>"),
                  c.body ? QByteArray(c.body) : QByteArray("<none>"))
            << c.uri;
        // Each mutation has a single success status: 201 for creating or moving, 200 for patches,
        // and 204 for deletes.
        EXPECT_EQ(c.request.successStatus, c.success) << c.uri;
    }
    EXPECT_EQ(graphMutationName(GraphMutationMethod::Delete), "delete");
    // graphMutationName gives the bare lower-case name, while graphMutationText gives the
    // qualified form.
    EXPECT_EQ(graphMutationText(GraphMutationMethod::Patch), "GraphMutationMethod.patch");
}

TEST(GraphMutationRequests, CheckIdsAndNamesInOrder)
{
    EXPECT_EQ(codeOf([] { moveRequest(endpoint, "", "d"); }), "invalid_id");
    // The destination id of a move is checked like the message id.
    EXPECT_EQ(codeOf([] { moveRequest(endpoint, "m", "d\x7f"); }), "invalid_id");
    EXPECT_EQ(codeOf([] { renameFolderRequest(endpoint, "", " "); }), "invalid_id") << "the id is checked first";
    EXPECT_EQ(codeOf([] { renameFolderRequest(endpoint, "f", " "); }), "invalid_folder_name");
    // ".." is refused as a message id before any request is built.
    EXPECT_EQ(codeOf([] { setReadRequest(endpoint, "..", true); }), "invalid_id");
    EXPECT_EQ(codeOf([] { deleteFolderRequest(endpoint, "a\nb"); }), "invalid_id");

    EXPECT_EQ(checkedFolderName(QString(255, u'n')).size(), 255);
    // Trimming covers the ideographic space, and the 255 limit counts what is left.
    EXPECT_EQ(checkedFolderName(" " + QString(255, u'n') + "\u3000").size(), 255);
    // These names are refused: 256 characters, blank, empty, an inner tab and DEL.
    for (const QString &name : {QString(256, u'n'), QStringLiteral("   "), QString(), QStringLiteral("a\tb"),
                                QStringLiteral("a\x7f")})
        EXPECT_EQ(codeOf([&] { checkedFolderName(name); }), "invalid_folder_name") << name.size();
}

TEST(GraphSendRequest, CarriesBase64MimeWithinItsLimit)
{
    EXPECT_EQ(sendMailUri(endpoint).toEncoded(), "https://graph.example.net/v1.0/me/sendMail");
    // Non-ASCII text is encoded as UTF-8 before base64, and the output is padded.
    EXPECT_EQ(sendMailBody("Subject: é\r\n\r\nx"), "U3ViamVjdDogw6kNCg0KeA==");
    const QString atLimit(maxGraphSendMimeBytes, u'a');
    // 15,728,640 bytes is divisible by 3, so the base64 output is exactly 4/3 as long, 20,971,520
    // characters, with no padding.
    EXPECT_EQ(sendMailBody(atLimit).size(), 20'971'520);
    EXPECT_EQ(codeOf([&] { sendMailBody(atLimit + "b"); }), "invalid_mime");
    // Measured in UTF-8 bytes: one "é" takes two.
    EXPECT_EQ(codeOf([&] { sendMailBody(atLimit.chopped(1) + "é"); }), "invalid_mime");
    // Empty MIME is refused as invalid_mime.
    EXPECT_EQ(codeOf([] { sendMailBody(QString()); }), "invalid_mime");
}

} // namespace
} // namespace veltrano::graph
