/*
 * Loads the bundled licence list and filters it by package name. The constructor reads the notices
 * asset once. A missing or malformed file leaves no list, which failed() reports and visible()
 * shows as empty. setQuery stores a trimmed, lower-case query and emits changed() so the view
 * calls visible() again.
 */
#include "ui/about/notices_state.h"

#include "core/errors.h"
#include "core/white_space.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace veltrano::about {

namespace {

constexpr char kNoticesAsset[] = "assets/third_party/notices.json";
constexpr qint64 kMaxNoticesBytes = 8 * 1'048'576;

} // namespace

QList<PackageNotice> readNotices(const QByteArray &json)
{
    const FormatError malformed(QStringLiteral("The licence list is malformed."));
    // Input over 8 MiB is rejected before parsing. The top level must be an object whose
    // "packages" member is an array, and every entry needs string name, version and license, or
    // the whole list is refused.
    if (json.size() > kMaxNoticesBytes)
        throw malformed;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw malformed;
    const QJsonValue packages = document.object().value(QLatin1String("packages"));
    if (!packages.isArray())
        throw malformed;
    QList<PackageNotice> list;
    for (const QJsonValue &value : packages.toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue name = object.value(QLatin1String("name"));
        const QJsonValue version = object.value(QLatin1String("version"));
        const QJsonValue license = object.value(QLatin1String("license"));
        if (!value.isObject() || !name.isString() || !version.isString() || !license.isString())
            throw malformed;
        list.append({name.toString(), version.toString(), license.toString()});
    }
    return list;
}

NoticesState::NoticesState(const AssetBundle &assets, QObject *parent) : QObject(parent)
{
    try {
        const std::optional<QByteArray> bytes = assets ? assets(QString::fromLatin1(kNoticesAsset)) : std::nullopt;
        if (bytes)
            _notices = readNotices(*bytes);
    } catch (...) {
        _notices.reset();
    }
}

QList<PackageNotice> NoticesState::visible() const
{
    if (!_notices)
        return {};
    QList<PackageNotice> shown;
    // An empty query matches every package, since every string contains the empty string.
    for (const PackageNotice &notice : *_notices)
        if (notice.name.toLower().contains(_query))
            shown.append(notice);
    return shown;
}

void NoticesState::setQuery(const QString &text)
{
    _query = trimWhiteSpace(text).toString().toLower();
    Q_EMIT changed();
}

} // namespace veltrano::about
