#pragma once
// The open-source licence list: the packages of
// "assets/third_party/notices.json", filtered by name, always led by the
// framework and platform notices (Qt's licence and the notices registered
// at start-up, the font's among them).

#include "ui/about/about_state.h"

#include <QObject>

namespace veltrano::about {

struct PackageNotice {
    QString name;
    QString version;
    QString license;
    bool operator==(const PackageNotice &) const = default;
};

// "assets/third_party/notices.json"; FormatError when it does not decode.
QList<PackageNotice> readNotices(const QByteArray &json);

class NoticesState : public QObject {
    Q_OBJECT
public:
    static constexpr char kFrameworkRow[] = "Framework and platform notices";

    explicit NoticesState(const AssetBundle &assets, QObject *parent = nullptr);

    bool failed() const { return !_notices; }
    const QString &query() const { return _query; }
    // The packages whose lower-case name contains the query, in file order.
    QList<PackageNotice> visible() const;
    void setQuery(const QString &text);

Q_SIGNALS:
    void changed();

private:
    std::optional<QList<PackageNotice>> _notices;
    QString _query;
};

} // namespace veltrano::about
