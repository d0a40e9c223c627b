/*
 * Answers every HttpsFake request either with a one-shot script or with the GraphFakeMailbox, and
 * builds the canned Graph error and lost-connection replies that tests script. Scripts sit in an
 * ordered list and each is removed once used. Requests that no script matches fall through to the
 * mailbox, whose state carries over from one request to the next.
 */
#include "support/graph_fake.h"

namespace veltrano::test {

// The mailbox origin reads _https.port(), so _https must stay declared before _mailbox for the
// server to exist when this runs.
GraphFake::GraphFake() : _mailbox(QStringLiteral("https://localhost:%1").arg(_https.port()))
{
    _https.respond([this](const HttpsFake::Request &request) { return _answer(request); });
}

QString GraphFake::origin() const
{
    return QStringLiteral("https://localhost:%1").arg(_https.port());
}

QUrl GraphFake::url(const QByteArray &encodedTarget) const
{
    return QUrl::fromEncoded(origin().toLatin1() + encodedTarget, QUrl::StrictMode);
}

void GraphFake::scriptNext(HttpsFake::Reply reply, const QByteArray &verb, const QByteArray &encodedPath)
{
    _scripts.append(Script{std::move(reply), verb, encodedPath});
}

void GraphFake::loseReplyAfterApplying(const QByteArray &verb, const QByteArray &encodedPath)
{
    _scripts.append(Script{lost(), verb, encodedPath, true});
}

HttpsFake::Reply GraphFake::_answer(const HttpsFake::Request &request)
{
    const QByteArray path = graphFakeEncodedPath(request);
    // Scripts are tried in order and the first match is used; an empty verb or path matches
    // anything. With scripts [POST /a, any], a GET takes the second script and the first stays for
    // later requests.
    for (qsizetype i = 0; i < _scripts.size(); ++i) {
        const Script &script = _scripts[i];
        if ((script.verb.isEmpty() || script.verb == request.verb)
            && (script.encodedPath.isEmpty() || script.encodedPath == path)) {
            HttpsFake::Reply reply = script.reply;
            const bool applyFirst = script.applyFirst;
            _scripts.removeAt(i);
            // For a script added by loseReplyAfterApplying, the mailbox still applies the request,
            // but its reply is discarded and the lost reply is returned instead.
            if (applyFirst)
                _mailbox.handle(request);
            return reply;
        }
    }
    return _mailbox.handle(request);
}

HttpsFake::Reply GraphFake::unauthorized()
{
    return graphErrorReply(401, QStringLiteral("InvalidAuthenticationToken"));
}

HttpsFake::Reply GraphFake::throttled(const QByteArray &retryAfter)
{
    // The Retry-After bytes are sent exactly as given, so a test can send an unparsable value as
    // well as seconds.
    return graphErrorReply(429, QStringLiteral("TooManyRequests")).header("Retry-After", retryAfter);
}

HttpsFake::Reply GraphFake::throttledWithoutDelay()
{
    return graphErrorReply(429, QStringLiteral("TooManyRequests"));
}

HttpsFake::Reply GraphFake::unavailable()
{
    return graphErrorReply(503, QStringLiteral("ServiceNotAvailable"));
}

HttpsFake::Reply GraphFake::lost()
{
    return HttpsFake::Reply(200).closeBeforeHead();
}

} // namespace veltrano::test
