#pragma once
// The query of an OAuth redirect back to the application. RFC 6749 section
// 4.1.2 adds the response parameters to the redirect URI's query in the
// application/x-www-form-urlencoded format, so "+" stands for a space and
// names and values are percent-decoded as UTF-8.

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace veltrano {

class OAuthCallbackQuery {
public:
    // The parameters of the URI's query, in order; empty "&&" segments are
    // skipped and a name without "=" has the empty value.
    explicit OAuthCallbackQuery(const QUrl &uri);

    // True when some decoded name occurs more than once.
    bool hasRepeatedName() const { return _repeated; }
    // The value of `name` when it occurs exactly once.
    std::optional<QString> value(const QString &name) const;
    // The value, or "" when `name` is absent.
    QString valueOrEmpty(const QString &name) const { return value(name).value_or(QString()); }
    bool contains(const QString &name) const;

private:
    QList<std::pair<QString, QString>> _items;
    bool _repeated = false;
};

} // namespace veltrano
