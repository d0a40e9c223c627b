#pragma once
// The mailbox behind the Graph fake: folders (with child folders and the
// well-known aliases), messages with their MIME text, and the Graph v1.0
// mail routes the application uses, answered as Graph answers them. It knows
// nothing of HTTP transport: GraphFake feeds it requests and writes its
// replies.
//
// Answers carry their own content type; the token is checked first (401
// otherwise).
//
// Paging: folder and message lists honour "$top" and continue with a
// "$skip" next link, written either in the path form
// (/v1.0/me/mailFolders/<id>/messages?...) or in the parenthesised form
// (/v1.0/me/mailFolders('<id>')/messages?...), as the test chooses; both
// forms are accepted on the way back in.
//
// Messages created from MIME (POST .../mailFolders/<id>/messages with
// base64 text/plain) keep the MIME text as sent and take their subject from
// its Subject line.
//
// Ids: without the header Prefer: IdType="ImmutableId" a moved message gets
// a new id, as Graph does with its default ids.

#include "support/https_fake.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace veltrano::test {

using GraphFakeRequest = HttpsFake::Request;
using GraphFakeReply = HttpsFake::Reply;

// The request target's encoded path, its segments (percent-decoded after
// splitting) and one form-decoded query parameter.
QByteArray graphFakeEncodedPath(const GraphFakeRequest &request);
QStringList graphFakePathSegments(const GraphFakeRequest &request);
QString graphFakeQueryValue(const GraphFakeRequest &request, const QString &name);

struct GraphFakeFolder {
    QString id;
    QString displayName;
    QString parentId{}; // empty for a top-level folder
    bool hidden = false;
};

struct GraphFakeMessage {
    QString id;
    QString folderId;
    QString subject;
    QString fromName;
    QString fromAddress;
    QDateTime received;
    bool isRead = false;
    bool flagged = false;
    QByteArray mime;
    bool isDraft = false;
};

class GraphFakeMailbox {
public:
    enum class LinkForm { Path, Parenthesised };

    // `origin` is "https://localhost:<port>", used in next links.
    explicit GraphFakeMailbox(QString origin);

    // The token every request must carry ("Bearer <token>"), else 401.
    QString accessToken = QStringLiteral("graph-test-token");
    // What GET /v1.0/me answers.
    QByteArray identityJson = R"({"mail":"ann@example.org","userPrincipalName":"ann@example.org","displayName":"Ann"})";
    LinkForm linkForm = LinkForm::Path;
    // The most entries one page holds, whatever "$top" asks (Graph has such
    // server-side limits); small values make short lists span pages.
    int pageLimit = 1000;

    void addFolder(const GraphFakeFolder &folder, const QString &wellKnownAlias = {});
    void addMessage(const GraphFakeMessage &message);

    QList<GraphFakeFolder> folders() const { return _folders; }
    std::optional<GraphFakeFolder> folder(const QString &id) const;
    std::optional<GraphFakeMessage> message(const QString &id) const;
    QList<GraphFakeMessage> messagesIn(const QString &folderId) const; // newest first
    // The MIME texts sendMail received, decoded from base64.
    QList<QByteArray> sentMime() const { return _sent; }

    GraphFakeReply handle(const GraphFakeRequest &request);

private:
    GraphFakeReply _route(const GraphFakeRequest &request, const QStringList &path);
    GraphFakeReply _folderList(const GraphFakeRequest &request, const QString &parentId, const QString &listingId);
    GraphFakeReply _messageList(const GraphFakeRequest &request, const QString &folderId, const QString &listingId);
    template <typename Item, typename ToJson>
    GraphFakeReply _page(const GraphFakeRequest &request, const QList<Item> &listed, ToJson toJson,
                         const QString &linkId, const QString &listing) const;
    GraphFakeReply _move(const GraphFakeRequest &request, const QString &messageId);
    GraphFakeReply _patchMessage(const GraphFakeRequest &request, const QString &messageId);
    GraphFakeReply _createFolder(const GraphFakeRequest &request, const QString &parentId);
    GraphFakeReply _patchFolder(const GraphFakeRequest &request, const QString &folderId);
    GraphFakeReply _deleteFolder(const QString &folderId);
    GraphFakeReply _sendMail(const GraphFakeRequest &request);
    // Base64 MIME posted to /me/messages (a draft in the Drafts folder) or
    // to a folder's messages (a message of that folder).
    GraphFakeReply _createFromMime(const GraphFakeRequest &request, const QString &folderId, bool draft);
    // The top-level header fields of the message's MIME, unfolded.
    QByteArray _headersJson(const GraphFakeMessage &message) const;

    // A folder id or a well-known alias to the folder's id; empty when unknown.
    QString _resolve(const QString &idOrAlias) const;
    int _folderIndex(const QString &id) const;
    int _messageIndex(const QString &id) const;
    QByteArray _folderJson(const GraphFakeFolder &folder) const;
    QByteArray _messageJson(const GraphFakeMessage &message) const;
    QString _nextLink(const QString &listingId, const QString &listing, int top, int skip) const;
    QString _newId(const char *prefix);

    QString _origin;
    QList<GraphFakeFolder> _folders;
    QMap<QString, QString> _aliases;
    QList<GraphFakeMessage> _messages;
    QList<QByteArray> _sent;
    int _nextId = 1;
};

// A Graph error answer: {"error":{"code":...,"message":...}}.
GraphFakeReply graphErrorReply(int status, const QString &code);

} // namespace veltrano::test
