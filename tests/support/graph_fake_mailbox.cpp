/*
 * Keeps folders, aliases, messages and sent MIME in memory and answers Graph mail requests against
 * them. handle checks the bearer token and normalises the path: it strips v1.0/me and rewrites the
 * parenthesised folder form into plain segments. _route then dispatches by segment count, verb and
 * segment names to handlers that read or change the shared lists. Lists are cut into pages by
 * _page, with next links built by _nextLink from _origin and linkForm. JSON bodies are read
 * through jsonBody and base64 MIME through mimeBody. Every new id comes from the one _nextId
 * counter, so ids stay distinct across folders, drafts, messages and moves.
 */
#include "support/graph_fake_mailbox.h"

#include <variant>

#include "core/json.h"

#include <QTimeZone>

#include <algorithm>

namespace veltrano::test {

using json::Json;

namespace {

// Every JSON answer carries this content type, error answers included.
const QByteArray jsonType = "application/json; odata.metadata=minimal";

GraphFakeReply jsonReply(int status, const QByteArray &body)
{
    GraphFakeReply reply(status);
    reply.header("Content-Type", jsonType).body(body);
    return reply;
}

GraphFakeReply emptyReply(int status)
{
    return GraphFakeReply(status);
}

// Yields a value only when the body parses to a JSON object. A parse failure, an array or a scalar
// gives nullopt, which callers answer with 400.
std::optional<Json> jsonBody(const GraphFakeRequest &request)
{
    try {
        Json body = json::parse(request.body);
        if (body.is_object())
            return body;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// The '+' is turned into a space before percent decoding, so "a+b%2Bc" becomes "a b+c". Replacing
// after decoding would also turn the encoded plus into a space.
QString formDecoded(QByteArray text)
{
    return QUrl::fromPercentEncoding(text.replace('+', ' '));
}

// Needs an exact byte match, so any other spelling, or extra preferences in the same header,
// counts as mutable ids.
bool isImmutable(const GraphFakeRequest &request)
{
    return request.header("prefer") == QByteArray(R"(IdType="ImmutableId")");
}

} // namespace

QByteArray graphFakeEncodedPath(const GraphFakeRequest &request)
{
    const qsizetype question = request.target.indexOf('?');
    return question < 0 ? request.target : request.target.left(question);
}

QStringList graphFakePathSegments(const GraphFakeRequest &request)
{
    const QByteArray path = graphFakeEncodedPath(request);
    QStringList segments;
    // mid(1) drops the leading slash, and decoding happens after the split, so an encoded slash
    // stays inside its segment: "/v1.0/me/mailFolders/a%2Fb" gives v1.0, me, mailFolders, a/b.
    for (const QByteArray &segment : path.mid(1).split('/'))
        segments.append(QUrl::fromPercentEncoding(segment));
    return segments;
}

QString graphFakeQueryValue(const GraphFakeRequest &request, const QString &name)
{
    const qsizetype question = request.target.indexOf('?');
    if (question < 0)
        return {};
    // The first pair with the name wins. Pairs without '=', or with an empty name (equals at 0),
    // are skipped. An absent name gives an empty string, which callers read as unset or as 0
    // through toInt.
    for (const QByteArray &pair : request.target.mid(question + 1).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0 && formDecoded(pair.left(equals)) == name)
            return formDecoded(pair.mid(equals + 1));
    }
    return {};
}

GraphFakeReply graphErrorReply(int status, const QString &code)
{
    Json error = Json::object();
    error["error"]["code"] = code.toStdString();
    error["error"]["message"] = "The fake refused the request.";
    return jsonReply(status, json::dump(error));
}

GraphFakeMailbox::GraphFakeMailbox(QString origin) : _origin(std::move(origin)) {}

// A later folder with the same alias replaces the earlier mapping, since QMap::insert overwrites.
void GraphFakeMailbox::addFolder(const GraphFakeFolder &folder, const QString &wellKnownAlias)
{
    _folders.append(folder);
    if (!wellKnownAlias.isEmpty())
        _aliases.insert(wellKnownAlias, folder.id);
}

void GraphFakeMailbox::addMessage(const GraphFakeMessage &message) { _messages.append(message); }

std::optional<GraphFakeFolder> GraphFakeMailbox::folder(const QString &id) const
{
    const int index = _folderIndex(id);
    return index < 0 ? std::nullopt : std::optional(_folders[index]);
}

std::optional<GraphFakeMessage> GraphFakeMailbox::message(const QString &id) const
{
    const int index = _messageIndex(id);
    return index < 0 ? std::nullopt : std::optional(_messages[index]);
}

QList<GraphFakeMessage> GraphFakeMailbox::messagesIn(const QString &folderId) const
{
    QList<GraphFakeMessage> found;
    for (const GraphFakeMessage &message : _messages)
        if (message.folderId == folderId)
            found.append(message);
    // Sorts newest first, and stable_sort keeps the insertion order of messages with equal receive
    // times.
    std::stable_sort(found.begin(), found.end(),
                     [](const GraphFakeMessage &a, const GraphFakeMessage &b) { return a.received > b.received; });
    return found;
}

QString GraphFakeMailbox::_resolve(const QString &idOrAlias) const
{
    // A real folder id wins over an alias with the same text. An unknown name gives an empty
    // QString from QMap::value, which callers answer with 404.
    if (_folderIndex(idOrAlias) >= 0)
        return idOrAlias;
    return _aliases.value(idOrAlias);
}

int GraphFakeMailbox::_folderIndex(const QString &id) const
{
    for (int i = 0; i < _folders.size(); ++i)
        if (_folders[i].id == id)
            return i;
    return -1;
}

int GraphFakeMailbox::_messageIndex(const QString &id) const
{
    for (int i = 0; i < _messages.size(); ++i)
        if (_messages[i].id == id)
            return i;
    return -1;
}

QString GraphFakeMailbox::_newId(const char *prefix)
{
    // One counter serves every prefix, so a first folder is "folder-1" and a draft created next is
    // "draft-2".
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(_nextId++);
}

QByteArray GraphFakeMailbox::_folderJson(const GraphFakeFolder &folder) const
{
    // childFolderCount counts only direct children, hidden ones included, while the item counts
    // come from the folder's own messages.
    int children = 0;
    for (const GraphFakeFolder &other : _folders)
        children += other.parentId == folder.id ? 1 : 0;
    const QList<GraphFakeMessage> messages = messagesIn(folder.id);
    const auto unread = std::count_if(messages.begin(), messages.end(), [](const auto &m) { return !m.isRead; });
    Json value = Json::object();
    value["id"] = folder.id.toStdString();
    value["displayName"] = folder.displayName.toStdString();
    // Top-level folders, stored with an empty parent, report "msgfolderroot" as their parent.
    value["parentFolderId"] = folder.parentId.isEmpty() ? "msgfolderroot" : folder.parentId.toStdString();
    value["unreadItemCount"] = unread;
    value["childFolderCount"] = children;
    value["totalItemCount"] = messages.size();
    value["isHidden"] = folder.hidden;
    return json::dump(value);
}

QByteArray GraphFakeMailbox::_messageJson(const GraphFakeMessage &message) const
{
    Json value = Json::object();
    value["id"] = message.id.toStdString();
    value["subject"] = message.subject.toStdString();
    value["from"]["emailAddress"]["name"] = message.fromName.toStdString();
    value["from"]["emailAddress"]["address"] = message.fromAddress.toStdString();
    value["receivedDateTime"] = message.received.toUTC().toString(Qt::ISODate).toStdString();
    value["isRead"] = message.isRead;
    value["flag"]["flagStatus"] = message.flagged ? "flagged" : "notFlagged";
    // Attachments and preview are fixed values whatever the MIME holds, and createdDateTime below
    // repeats the receive time.
    value["hasAttachments"] = false;
    value["bodyPreview"] = "";
    value["isDraft"] = message.isDraft;
    value["createdDateTime"] = message.received.toUTC().toString(Qt::ISODate).toStdString();
    return json::dump(value);
}

QString GraphFakeMailbox::_nextLink(const QString &listingId, const QString &listing, int top, int skip) const
{
    QString path = QStringLiteral("/v1.0/me/mailFolders");
    if (!listingId.isEmpty()) {
        // Sub-delimiters, ':' and '@' are left unencoded because they are allowed inside a path
        // segment; other characters are percent-encoded.
        const QString id = QString::fromLatin1(QUrl::toPercentEncoding(listingId, "!$&'()*+,;=:@"));
        // For listing id "inbox", page size 10 and skip 20, the path form gives
        // ".../v1.0/me/mailFolders/inbox/messages?%24top=10&%24skip=20", and the parenthesised
        // form gives ".../mailFolders('inbox')/messages?...". With an empty listing id the link is
        // the top-level folder list.
        path += linkForm == LinkForm::Path ? QStringLiteral("/%1/%2").arg(id, listing)
                                           : QStringLiteral("('%1')/%2").arg(id, listing);
    }
    return _origin + path + QStringLiteral("?%24top=%1&%24skip=%2").arg(top).arg(skip);
}

GraphFakeReply GraphFakeMailbox::handle(const GraphFakeRequest &request)
{
    // The token is checked before the path, so a wrong token gets 401 even on a route that does
    // not exist.
    if (request.header("authorization") != "Bearer " + accessToken.toUtf8())
        return graphErrorReply(401, QStringLiteral("InvalidAuthenticationToken"));
    QStringList path = graphFakePathSegments(request);
    if (path.size() < 2 || path[0] != QLatin1String("v1.0") || path[1] != QLatin1String("me"))
        return graphErrorReply(400, QStringLiteral("BadRequest"));
    path = path.mid(2);
    // mailFolders('<id>')/<listing> is mailFolders/<id>/<listing>.
    if (!path.isEmpty() && path[0].startsWith(QLatin1String("mailFolders('")) && path[0].endsWith(QLatin1String("')"))) {
        // "mailFolders('" is 13 characters and "')" is 2, so for "mailFolders('AB1')" (18
        // characters) this takes sliced(13, 3), which is "AB1".
        const QString id = path[0].sliced(13, path[0].size() - 15);
        path = QStringList{QStringLiteral("mailFolders"), id} + path.mid(1);
    }
    return _route(request, path);
}

GraphFakeReply GraphFakeMailbox::_route(const GraphFakeRequest &request, const QStringList &path)
{
    const QByteArray &verb = request.verb;
    const qsizetype n = path.size();
    // GET /v1.0/me answers with identityJson byte for byte.
    if (n == 0 && verb == "GET")
        return jsonReply(200, identityJson);
    if (n >= 1 && path[0] == QLatin1String("mailFolders")) {
        if (n == 1 && verb == "GET")
            return _folderList(request, QString(), QString());
        if (n == 1 && verb == "POST")
            return _createFolder(request, QString());
        // The second segment may be a folder id or an alias. An unknown one gives 404 for every
        // verb and sub-route under it.
        const QString id = _resolve(path[1]);
        if (id.isEmpty())
            return graphErrorReply(404, QStringLiteral("ErrorItemNotFound"));
        if (n == 2 && verb == "GET") {
            // Answers with the resolved id, so asking by alias returns the folder's real id.
            if (graphFakeQueryValue(request, QStringLiteral("$select")) == QLatin1String("id"))
                return jsonReply(200, json::dump(Json{{"id", id.toStdString()}}));
            return jsonReply(200, _folderJson(_folders[_folderIndex(id)]));
        }
        if (n == 2 && verb == "PATCH")
            return _patchFolder(request, id);
        if (n == 2 && verb == "DELETE")
            return _deleteFolder(id);
        // The raw segment, alias or id as requested, is passed on so that path-form next links
        // repeat it.
        if (n == 3 && path[2] == QLatin1String("childFolders") && verb == "GET")
            return _folderList(request, id, path[1]);
        if (n == 3 && path[2] == QLatin1String("childFolders") && verb == "POST")
            return _createFolder(request, id);
        if (n == 3 && path[2] == QLatin1String("messages") && verb == "GET")
            return _messageList(request, id, path[1]);
        if (n == 3 && path[2] == QLatin1String("messages") && verb == "POST")
            return _createFromMime(request, id, false);
    }
    if (n == 1 && path[0] == QLatin1String("messages") && verb == "POST")
        return _createFromMime(request, _resolve(QStringLiteral("drafts")), true);
    if (n >= 2 && path[0] == QLatin1String("messages")) {
        // Messages are looked up by exact id only; aliases apply to folders alone.
        const int index = _messageIndex(path[1]);
        if (index < 0)
            return graphErrorReply(404, QStringLiteral("ErrorItemNotFound"));
        if (n == 2 && verb == "GET" && graphFakeQueryValue(request, "$select") == QLatin1String("internetMessageHeaders"))
            return jsonReply(200, _headersJson(_messages[index]));
        if (n == 2 && verb == "GET")
            return jsonReply(200, _messageJson(_messages[index]));
        if (n == 2 && verb == "PATCH")
            return _patchMessage(request, path[1]);
        // Serves the stored MIME unchanged as text/plain.
        if (n == 3 && path[2] == QLatin1String("$value") && verb == "GET")
            return GraphFakeReply(200).header("Content-Type", "text/plain").body(_messages[index].mime);
        if (n == 3 && path[2] == QLatin1String("move") && verb == "POST")
            return _move(request, path[1]);
        if (n == 3 && path[2] == QLatin1String("permanentDelete") && verb == "POST") {
            // The message is gone at once, with no copy kept in any folder.
            _messages.removeAt(index);
            return emptyReply(204);
        }
    }
    if (n == 1 && path[0] == QLatin1String("sendMail") && verb == "POST")
        return _sendMail(request);
    // Known paths with an unsupported verb also end here with 400.
    return graphErrorReply(400, QStringLiteral("UnsupportedRequest"));
}

GraphFakeReply GraphFakeMailbox::_folderList(const GraphFakeRequest &request, const QString &parentId,
                                             const QString &listingId)
{
    // Hidden folders are listed only when the query value is exactly "true".
    const bool includeHidden = graphFakeQueryValue(request, QStringLiteral("includeHiddenFolders")) == QLatin1String("true");
    QList<GraphFakeFolder> listed;
    for (const GraphFakeFolder &folder : _folders)
        if (folder.parentId == parentId && (includeHidden || !folder.hidden))
            listed.append(folder);
    // Top-level pages continue at /v1.0/me/mailFolders; child folder pages
    // in the link form the test chose.
    const QString linkId = parentId.isEmpty() ? QString() : linkForm == LinkForm::Parenthesised ? parentId : listingId;
    // Top-level pages link to /v1.0/me/mailFolders. Child pages use the real parent id in the
    // parenthesised form and the requested segment in the path form.
    return _page(request, listed, [this](const GraphFakeFolder &folder) { return _folderJson(folder); }, linkId,
                 QStringLiteral("childFolders"));
}

GraphFakeReply GraphFakeMailbox::_messageList(const GraphFakeRequest &request, const QString &folderId,
                                              const QString &listingId)
{
    // Graph writes the parenthesised form with the folder's own id, even for
    // a listing asked for by its alias.
    return _page(request, messagesIn(folderId), [this](const GraphFakeMessage &message) { return _messageJson(message); },
                 linkForm == LinkForm::Parenthesised ? folderId : listingId, QStringLiteral("messages"));
}

template <typename Item, typename ToJson>
GraphFakeReply GraphFakeMailbox::_page(const GraphFakeRequest &request, const QList<Item> &listed, ToJson toJson,
                                       const QString &linkId, const QString &listing) const
{
    // A missing, zero or non-numeric "$top" reads as 0 and falls back to 10.
    const int top = graphFakeQueryValue(request, QStringLiteral("$top")).toInt();
    // Page size is top, or 10, capped at pageLimit and never below 1. For $top=50 with pageLimit
    // 20 that is 20, and for pageLimit 0 it is 1.
    const int pageSize = std::clamp(top > 0 ? top : 10, 1, std::max(1, pageLimit));
    // A negative "$skip" is treated as 0.
    const int skip = std::max(0, graphFakeQueryValue(request, QStringLiteral("$skip")).toInt());
    QByteArray body = R"({"value":[)";
    for (int i = skip; i < std::min<int>(skip + pageSize, listed.size()); ++i)
        body += (i > skip ? "," : "") + toJson(listed[i]);
    body += "]";
    // With 25 items, skip 10 and page size 10, items 10 to 19 are sent with a link to skip 20.
    // That next page holds items 20 to 24 and no link, since 30 is not below 25.
    if (skip + pageSize < listed.size()) {
        QString link = _nextLink(linkId, listing, pageSize, skip + pageSize);
        // Graph keeps the query of the first request in its next links.
        if (graphFakeQueryValue(request, QStringLiteral("includeHiddenFolders")) == QLatin1String("true"))
            link += QStringLiteral("&includeHiddenFolders=true");
        // json::dump quotes the link and escapes it as a JSON string.
        body += R"(,"@odata.nextLink":)" + json::dump(Json(link.toStdString()));
    }
    return jsonReply(200, body + "}");
}

GraphFakeReply GraphFakeMailbox::_move(const GraphFakeRequest &request, const QString &messageId)
{
    const std::optional<Json> body = jsonBody(request);
    // destinationId must be a JSON string; it may name a folder id or an alias.
    if (!body || !body->contains("destinationId") || !(*body)["destinationId"].is_string())
        return graphErrorReply(400, QStringLiteral("ErrorInvalidRequest"));
    const QString destination = _resolve(json::toQString((*body)["destinationId"]));
    if (destination.isEmpty())
        return graphErrorReply(404, QStringLiteral("ErrorItemNotFound"));
    // _route has already checked that the message id exists, so the index is valid here.
    GraphFakeMessage &message = _messages[_messageIndex(messageId)];
    message.folderId = destination;
    // Without the immutable-id preference the message gets a new "moved-N" id, even for a move
    // into its own folder, and its old id then answers 404.
    if (!isImmutable(request))
        message.id = _newId("moved");
    return jsonReply(201, _messageJson(message));
}

GraphFakeReply GraphFakeMailbox::_patchMessage(const GraphFakeRequest &request, const QString &messageId)
{
    const std::optional<Json> body = jsonBody(request);
    if (!body)
        return graphErrorReply(400, QStringLiteral("ErrorInvalidRequest"));
    GraphFakeMessage &message = _messages[_messageIndex(messageId)];
    // An empty object changes nothing and answers 200. Each key must be a boolean isRead or a flag
    // whose flagStatus is flagged or notFlagged; any other key gives 400.
    for (const auto &[key, value] : body->items()) {
        if (key == "isRead" && value.is_boolean()) {
            message.isRead = value.get<bool>();
        } else if (key == "flag" && value.is_object() && value.contains("flagStatus")
                   && (value["flagStatus"] == "flagged" || value["flagStatus"] == "notFlagged")) {
            message.flagged = value["flagStatus"] == "flagged";
        } else {
            return graphErrorReply(400, QStringLiteral("ErrorInvalidProperty"));
        }
    }
    return jsonReply(200, _messageJson(message));
}

GraphFakeReply GraphFakeMailbox::_createFolder(const GraphFakeRequest &request, const QString &parentId)
{
    const std::optional<Json> body = jsonBody(request);
    if (!body || !body->contains("displayName") || !(*body)["displayName"].is_string())
        return graphErrorReply(400, QStringLiteral("ErrorInvalidRequest"));
    const QString name = json::toQString((*body)["displayName"]);
    // Names are compared case-insensitively among siblings only, so "Work" under Inbox clashes
    // with "work" there but not at the top level.
    for (const GraphFakeFolder &folder : _folders)
        if (folder.parentId == parentId && folder.displayName.compare(name, Qt::CaseInsensitive) == 0)
            return graphErrorReply(409, QStringLiteral("ErrorFolderExists"));
    // The folder is hidden only when isHidden is literally true.
    const bool hidden = body->contains("isHidden") && (*body)["isHidden"] == true;
    const GraphFakeFolder folder{_newId("folder"), name, parentId, hidden};
    _folders.append(folder);
    return jsonReply(201, _folderJson(folder));
}

GraphFakeReply GraphFakeMailbox::_patchFolder(const GraphFakeRequest &request, const QString &folderId)
{
    const std::optional<Json> body = jsonBody(request);
    // The body must hold exactly one key, a string displayName; renaming only changes the name,
    // never the id.
    if (!body || body->size() != 1 || !body->contains("displayName") || !(*body)["displayName"].is_string())
        return graphErrorReply(400, QStringLiteral("ErrorInvalidRequest"));
    GraphFakeFolder &folder = _folders[_folderIndex(folderId)];
    folder.displayName = json::toQString((*body)["displayName"]);
    return jsonReply(200, _folderJson(folder));
}

GraphFakeReply GraphFakeMailbox::_deleteFolder(const QString &folderId)
{
    // The index loop lets the list grow while it is scanned, so children, then grandchildren, are
    // collected level by level: deleting A with child B and grandchild C dooms A, B, C.
    QStringList doomed{folderId};
    for (qsizetype i = 0; i < doomed.size(); ++i)
        for (const GraphFakeFolder &folder : _folders)
            if (folder.parentId == doomed[i])
                doomed.append(folder.id);
    // Messages in the deleted folders are dropped with them, and aliases that point at any deleted
    // folder are erased.
    _folders.removeIf([&](const GraphFakeFolder &folder) { return doomed.contains(folder.id); });
    _messages.removeIf([&](const GraphFakeMessage &message) { return doomed.contains(message.folderId); });
    for (auto it = _aliases.begin(); it != _aliases.end();)
        it = doomed.contains(it.value()) ? _aliases.erase(it) : std::next(it);
    return emptyReply(204);
}

// The MIME of a request that carries it as base64 text (send, create), or
// Graph's refusal of the request.
static std::variant<QByteArray, GraphFakeReply> mimeBody(const GraphFakeRequest &request)
{
    // The content type must be exactly "text/plain"; a value with parameters such as a charset
    // gets 415.
    if (request.header("content-type") != QByteArray("text/plain"))
        return graphErrorReply(415, QStringLiteral("UnsupportedMediaType"));
    // Decoding stops on any invalid base64 character, and an empty decoded result is refused as
    // well.
    const auto decoded = QByteArray::fromBase64Encoding(request.body, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return graphErrorReply(400, QStringLiteral("ErrorMimeContentInvalidBase64String"));
    return decoded.decoded;
}

GraphFakeReply GraphFakeMailbox::_sendMail(const GraphFakeRequest &request)
{
    auto mime = mimeBody(request);
    if (auto *refusal = std::get_if<GraphFakeReply>(&mime))
        return *refusal;
    // Sending only records the MIME in _sent; no message is added to any folder.
    _sent.append(std::get<QByteArray>(mime));
    return emptyReply(202);
}

GraphFakeReply GraphFakeMailbox::_createFromMime(const GraphFakeRequest &request, const QString &folderId, bool draft)
{
    auto mime = mimeBody(request);
    if (auto *refusal = std::get_if<GraphFakeReply>(&mime))
        return *refusal;
    GraphFakeMessage message;
    message.id = _newId(draft ? "draft" : "message");
    message.folderId = folderId;
    // The receive time is the moment of creation, so a new message sorts first in its folder.
    message.received = QDateTime::currentDateTimeUtc();
    message.mime = std::get<QByteArray>(mime);
    message.isDraft = draft;
    // The subject comes from the same header parsing as the headers route. The name match ignores
    // case, and if several Subject lines exist, the last one wins.
    const Json headers = Json::parse(_headersJson(message).toStdString())["internetMessageHeaders"];
    for (const Json &header : headers) {
        if (QString::fromStdString(header["name"].get<std::string>()).compare("Subject", Qt::CaseInsensitive) == 0)
            message.subject = QString::fromStdString(header["value"].get<std::string>());
    }
    _messages.append(message);
    return jsonReply(201, _messageJson(message));
}

QByteArray GraphFakeMailbox::_headersJson(const GraphFakeMessage &message) const
{
    // Headers end at the first CRLF blank line; without one, the whole MIME text is scanned.
    const qsizetype end = message.mime.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = message.mime.left(end < 0 ? message.mime.size() : end).split('\n');
    Json headers = Json::array();
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A line starting with a space or tab continues the previous header, joined after a single
        // space: "Subject: Hello" followed by " world" gives "Hello world".
        if (!headers.empty() && (line.startsWith(' ') || line.startsWith('\t'))) {
            Json &last = headers.back()["value"];
            last = last.get<std::string>() + " " + line.trimmed().toStdString();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or with nothing before it, are skipped.
        if (colon <= 0)
            continue;
        headers.push_back(Json{{"name", line.left(colon).trimmed().toStdString()},
                               {"value", line.mid(colon + 1).trimmed().toStdString()}});
    }
    return json::dump(Json{{"internetMessageHeaders", headers}});
}

} // namespace veltrano::test
