// Graph JSON answers (folder and message pages, one folder, the identity,
// id answers) from arbitrary bytes. Each reader may fail only with its own
// GraphMailException codes (never a TypeError, a library exception or a
// crash), and whatever it accepts keeps the bounds the rest of the
// application relies on.
#include "mail/graph/graph_id.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/graph/graph_response_readers.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace {

using namespace veltrano::graph;

// Fixed endpoint and folder id shared by every read: next-page links are checked against this
// endpoint, and message summaries must carry the folder id they were read for.
const GraphEndpoint endpoint{QStringLiteral("graph.example.net"), 443};
const QString folderId = QStringLiteral("AQMkADAw");

// Runs one reader; a normal return passes, and so does a GraphMailException whose code is in
// codes, while any other code aborts. Other exception types are not caught, so they end the run as
// a crash.
template <typename Read>
void expectOnly(std::initializer_list<const char *> codes, Read read)
{
    try {
        read();
    } catch (const GraphMailException &e) {
        for (const char *code : codes)
            if (e.code() == QLatin1String(code))
                return;
        std::abort();
    }
}

void checkFolder(const GraphFolder &folder)
{
    if (folder.id.isEmpty() || folder.id.size() > maxGraphTextLength || folder.displayName.isEmpty() || folder.unreadItemCount < 0 || folder.childFolderCount < 0
        || folder.totalItemCount < 0)
        std::abort();
}

template <typename Entry>
void checkPage(const GraphPage<Entry> &page)
{
    if (page.items.size() > maxGraphPageEntries)
        std::abort();
    if (page.nextPage && !obeysGraphAddressRule(*page.nextPage, endpoint))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    // Each listing is the path a reader is told it answered; element 3 is the folder segment that
    // a message page also receives on its own.
    const QStringList messages{"v1.0", "me", "mailFolders", folderId, "messages"};
    const QStringList inboxMessages{"v1.0", "me", "mailFolders", "inbox", "messages"};
    const QStringList folders{"v1.0", "me", "mailFolders"};
    const QStringList children{"v1.0", "me", "mailFolders", folderId, "childFolders"};
    const auto pageCodes = {codes::invalidResponse, codes::invalidNextPage, codes::invalidGraphUrl};

    expectOnly(pageCodes, [&] {
        const auto page = readFolderPage(body, folders, endpoint);
        checkPage(page);
        for (const GraphFolder &folder : page.items)
            checkFolder(folder);
    });
    expectOnly(pageCodes, [&] { checkPage(readFolderPage(body, children, endpoint)); });
    // Message pages are read both for a folder id and for the name inbox; every summary must keep
    // the folder segment it was read for, and it needs a non-empty id and a valid received time.
    for (const QStringList *listing : {&messages, &inboxMessages}) {
        expectOnly(pageCodes, [&] {
            const auto page = readMessagePage(body, (*listing)[3], *listing, endpoint);
            checkPage(page);
            for (const GraphMessageSummary &summary : page.items)
                if (summary.id.isEmpty() || !summary.receivedDateTime.isValid() || summary.folderId != (*listing)[3])
                    std::abort();
        });
    }
    // The single-folder, id, move and identity readers each allow only their own code; the
    // next-page and URL codes are accepted from the page readers alone.
    expectOnly({codes::invalidResponse}, [&] { checkFolder(readFolder(body)); });
    expectOnly({codes::invalidResponse}, [&] {
        if (!isGraphId(readWellKnownFolderId(body)))
            std::abort();
    });
    expectOnly({codes::invalidMoveResponse}, [&] {
        if (!isGraphId(readMovedMessageId(body)))
            std::abort();
    });
    expectOnly({codes::invalidIdentity}, [&] {
        const QString address = readIdentity(body).address;
        if (address.size() > maxIdentityAddressLength || !address.contains(u'@'))
            std::abort();
    });
    return 0;
}
