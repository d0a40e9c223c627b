#pragma once
// A Drafts folder as Graph lists it, on the Graph fake of the other Graph
// tests: message pages served by number (the first page without "page",
// later ones by the "page" query parameter of their next links), header
// answers per message id, and the answer to each create (POST). Requests
// the folder does not know get 404.

#include "support/graph_fake.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>

namespace veltrano::graph::test_support {

inline const QString draftFolder = QStringLiteral("drafts/1");
inline const QString draftFolderPath = QStringLiteral("/v1.0/me/mailFolders/drafts%2F1/messages");

class DraftFolderFake {
public:
    explicit DraftFolderFake(test::GraphFake &graph) : _graph(graph)
    {
        graph.https().respond([this](const test::HttpsFake::Request &request) { return _answer(request); });
    }

    // Page bodies, first page first.
    QList<QByteArray> pages;
    // GET /v1.0/me/messages/<id>: the answer for each id.
    QMap<QString, test::HttpsFake::Reply> headers;
    test::HttpsFake::Reply createReply = test::HttpsFake::Reply::json(201, R"({"id":"created-1"})");

    // The next link to page `number` (0-based) in the path or the
    // parenthesised form.
    QString link(int number, bool parenthesised = false) const
    {
        const QString path = parenthesised ? QStringLiteral("/v1.0/me/mailFolders('drafts%2F1')/messages")
                                           : draftFolderPath;
        return _graph.origin() + path + QStringLiteral("?$top=100&page=") + QString::number(number);
    }

private:
    test::HttpsFake::Reply _answer(const test::HttpsFake::Request &request)
    {
        if (request.verb == "POST")
            return createReply;
        static const QString messages = QStringLiteral("/v1.0/me/messages/");
        if (request.path.startsWith(messages))
            return headers.value(request.path.mid(messages.size()), test::HttpsFake::Reply(404));
        const int number = request.query.hasQueryItem(QStringLiteral("page"))
            ? request.query.queryItemValue(QStringLiteral("page")).toInt()
            : 0;
        if (number < pages.size())
            return test::HttpsFake::Reply::json(200, pages[number]);
        return test::HttpsFake::Reply(404);
    }

    test::GraphFake &_graph;
};

// One listed message; a snapshot unless told otherwise.
inline QJsonObject listed(const QString &id, const QString &subject = QStringLiteral("Veltrano saved draft (do not send)"),
                          bool isDraft = true)
{
    return {{"id", id}, {"subject", subject}, {"isDraft", isDraft}, {"createdDateTime", "2026-03-04T05:06:07+02:00"}};
}

inline QByteArray page(const QJsonArray &entries, const QString &nextLink = {})
{
    QJsonObject document{{"value", entries}};
    if (!nextLink.isEmpty())
        document.insert("@odata.nextLink", nextLink);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

using HeaderList = QList<std::pair<QString, QString>>;

inline QByteArray headerJson(const HeaderList &list)
{
    QJsonArray entries;
    for (const auto &[name, value] : list)
        entries.append(QJsonObject{{"name", name}, {"value", value}});
    QJsonObject document;
    document.insert("internetMessageHeaders", entries);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

inline test::HttpsFake::Reply headerReply(const HeaderList &list)
{
    return test::HttpsFake::Reply::json(200, headerJson(list));
}

inline QString marker(char digit) { return QString(32, QLatin1Char(digit)); }

// The headers of a well-formed snapshot.
inline HeaderList snapshotHeaders(char draft = 'a', const QString &parents = QStringLiteral("-"))
{
    return {{"Subject", "Veltrano saved draft (do not send)"},
            {"X-Veltrano-Graph-Snapshot-Version", "1"},
            {"X-Veltrano-Draft-ID", marker(draft)},
            {"X-Veltrano-Draft-Revision", marker('b')},
            {"X-Veltrano-Draft-Parents", parents}};
}

} // namespace veltrano::graph::test_support
