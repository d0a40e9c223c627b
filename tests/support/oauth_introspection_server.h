#pragma once
// A local OAuth 2.0 token introspection endpoint for Dovecot's oauth2 passdb
// ("introspection_mode = auth": GET with "Authorization: Bearer <token>").
// Known tokens answer {"active":true,"username":<user>}, all others
// {"active":false}, which Dovecot turns into a refused sign-in. It answers
// from the event loop of the test, so tests that sign in with a token must
// await (runTask) rather than block.

#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QTcpServer>

namespace veltrano::test {

class OAuthIntrospectionServer {
public:
    OAuthIntrospectionServer();

    QString url() const;
    void acceptToken(const QString &token, const QString &user) { _tokens.insert(token, user); }
    int requests() const { return _requests; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer _server;
    QMap<QString, QString> _tokens;
    int _requests = 0;
};

} // namespace veltrano::test
