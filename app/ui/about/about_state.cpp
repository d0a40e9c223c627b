/*
 * Builds the about screen's text and runs its actions. The constructor reads the bundled source
 * list once through the asset bundle. If the list is missing, unreadable or malformed, sources()
 * is left empty. Link, report and export actions share one busy flag and one status line; _setBusy
 * and _setStatus each emit changed() so the screen redraws. dispose() clears _shown, so an action
 * that resumes after the screen is gone writes nothing. Both coroutines hold a QPointer to this
 * object and check it again after every co_await, because the object may be destroyed while they
 * wait.
 */
#include "ui/about/about_state.h"

#include "core/async/worker.h"
#include "core/crypto.h"
#include "core/errors.h"
#include "mail/content/web_link_launcher.h"
#include "ui/product_links.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace veltrano::about {

namespace {

constexpr char kSourcesAsset[] = "assets/third_party/sources.json";
// The list names a handful of archives; anything bigger is not ours.
constexpr qint64 kMaxListBytes = 1'048'576;

// Reads one required member. A missing key or a non-string value (a number, null) throws the same
// FormatError as any other defect, so one bad entry rejects the whole list.
QString stringField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        throw FormatError(QStringLiteral("The source list is malformed."));
    return value.toString();
}

// Accepts exactly 64 lower-case hex digits, the form toHex gives a SHA-256 digest. A recorded
// checksum in upper case or with spaces therefore never matches, and the archive is refused.
bool isLowerHexSha256(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace

AssetBundle builtInAssets()
{
    // Each lookup opens the path under the Qt resource root, so "assets/third_party/sources.json"
    // is read from ":/assets/third_party/sources.json". A path that cannot be opened yields
    // nothing rather than an error.
    return [](QString path) -> std::optional<QByteArray> {
        QFile file(QStringLiteral(":/") + path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    };
}

QList<SourceArchive> readSources(const QByteArray &json)
{
    // The size is checked before parsing, so a file over 1 MiB is rejected without being parsed.
    if (json.size() > kMaxListBytes)
        throw FormatError(QStringLiteral("The source list is malformed."));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw FormatError(QStringLiteral("The source list is malformed."));
    QList<SourceArchive> list;
    // Entries keep the file's order. A non-object entry or any missing field throws, so a partial
    // list is never returned.
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            throw FormatError(QStringLiteral("The source list is malformed."));
        const QJsonObject object = value.toObject();
        list.append({stringField(object, "name"), stringField(object, "version"), stringField(object, "url"),
                     stringField(object, "asset"), stringField(object, "sha256")});
    }
    return list;
}

AboutState::AboutState(AboutInputs inputs, QObject *parent) : QObject(parent), _in(std::move(inputs))
{
    try {
        // An empty bundle (no function) is treated like an absent file. Both leave _sources unset,
        // which sourcesFailed() reports.
        const std::optional<QByteArray> bytes = _in.assets ? _in.assets(QString::fromLatin1(kSourcesAsset))
                                                           : std::nullopt;
        if (bytes)
            _sources = readSources(*bytes);
    } catch (...) {
        // A parse failure also leaves no list, so the screen shows the failure instead of part of
        // a list.
        _sources.reset();
    }
}

QString AboutState::versionLine(const QString &versionText)
{
    // "<version>+<build number>", as the build stamps it.
    const QStringList parts = versionText.split(QLatin1Char('+'));
    // There must be exactly one '+' with text on both sides. "2.4.1+318" gives "Version 2.4.1
    // (build 318)", while "2.4.1", "2.4.1+" and "1+2+3" fall back to the unavailable message.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return QStringLiteral("Version information unavailable");
    return QStringLiteral("Version ") + parts[0] + QStringLiteral(" (build ") + parts[1] + QStringLiteral(")");
}

QString AboutState::versionLine() const { return versionLine(QStringLiteral(VELTRANO_VERSION_TEXT)); }

// Only the host of the help URL, for display; a URL without a host gives an empty string.
QString AboutState::helpHost() const { return QUrl(QString::fromLatin1(ui::ProductLinks::helpSite)).host(); }

QString AboutState::soundCredit()
{
    // Curly quotes go round the title and a middle dot comes before the licence name. Title,
    // author and site are decoded from ProductLinks as UTF-8.
    return QStringLiteral("\u201C") + QString::fromUtf8(ui::ProductLinks::soundTitle) + QStringLiteral("\u201D by ")
        + QString::fromUtf8(ui::ProductLinks::soundAuthor) + QStringLiteral(" on ")
        + QString::fromUtf8(ui::ProductLinks::soundSite) + QStringLiteral(" \u00B7 CC BY 4.0");
}

namespace {

// Who the report goes to: the build's support address, or, when the build
// names none, the user's own support contact rather than an address nobody
// reads.
QString reportRecipient(const QString &supportAddress)
{
    return supportAddress.isEmpty() ? QStringLiteral("your support contact") : supportAddress;
}

} // namespace

QString AboutState::reportQuestion(const QString &supportAddress)
{
    // This is the confirmation text for sendDiagnostics; an empty address inserts the fallback
    // wording from reportRecipient.
    return QStringLiteral("Tell Support which mail provider was involved, what you tapped, what happened, and about "
                          "when it happened. Save the diagnostic report, then attach it to an email to ")
        + reportRecipient(supportAddress)
        + QStringLiteral(". The report leaves out passwords, addresses, subjects, and message contents.");
}

QString AboutState::reportSavedStatus(const QString &supportAddress)
{
    return QStringLiteral("Report saved. Attach it to an email to ") + reportRecipient(supportAddress)
        + QStringLiteral(".");
}

void AboutState::_setStatus(std::optional<QString> text)
{
    _statusMessage = std::move(text);
    // Every status change redraws the screen through changed(), including a reset to nothing.
    Q_EMIT changed();
}

void AboutState::_setBusy(bool busy)
{
    _busy = busy;
    Q_EMIT changed();
}

void AboutState::_openLink(const char *url, const QString &failure)
{
    bool opened = false;
    try {
        // A missing launcher, a false return and a thrown exception all leave opened false, so
        // each ends in the same failure status. Success writes no status.
        opened = _in.launcher && _in.launcher->open(QUrl(QString::fromLatin1(url)));
    } catch (...) {
        // The platform's failure is reported like a refusal.
    }
    if (!opened)
        _setStatus(failure);
}

void AboutState::openHelp()
{
    _openLink(ui::ProductLinks::helpSite, QStringLiteral("The Veltrano help site could not be opened."));
}

void AboutState::openSoundCredit()
{
    _openLink(ui::ProductLinks::soundPage, QStringLiteral("The notification sound credit could not be opened."));
}

QCoro::Task<void> AboutState::sendDiagnostics(const QWidget *near)
{
    // Ignored while another action runs or after dispose(), so a second tap cannot start a
    // parallel report.
    if (_busy || !_shown)
        co_return;
    const QPointer<AboutState> self(this);
    auto asking = _in.confirms.confirm(
        {QStringLiteral("Report a problem"), reportQuestion(_in.supportAddress), QStringLiteral("Cancel"), QStringLiteral("Save report")},
        near);
    // The answer may be empty or false (Cancel or a dismissed dialog); only an explicit true
    // continues. The screen may have been disposed, or another action started, during the wait, so
    // both are checked again after it.
    const std::optional<bool> yes = co_await std::move(asking);
    if (yes != true || !self || !_shown || _busy)
        co_return;
    // Busy is set only after the confirmation, so the dialog itself does not disable the screen.
    _setBusy(true);
    QString status;
    try {
        auto saving = _in.saveReport();
        const bool saved = co_await std::move(saving);
        // A false result means the user declined to save; an exception means the report could not
        // be built.
        status = saved ? reportSavedStatus(_in.supportAddress) : QStringLiteral("Diagnostic report canceled.");
    } catch (...) {
        status = QStringLiteral("Could not create the diagnostic report.");
    }
    if (!self || !_shown)
        co_return;
    // _busy is cleared directly so that the single changed() from _setStatus redraws both the flag
    // and the message.
    _busy = false;
    _setStatus(status);
}

QCoro::Task<void> AboutState::exportSource(SourceArchive entry)
{
    if (_busy || !_shown)
        co_return;
    const QPointer<AboutState> self(this);
    _setBusy(true);
    QString status;
    try {
        const std::optional<QByteArray> bytes = _in.assets ? _in.assets(entry.asset) : std::nullopt;
        if (!bytes)
            throw StateError(QStringLiteral("Source archive missing."));
        // The archive is hashed on a worker thread so that hashing a large archive does not run on
        // the UI thread.
        auto hashing = async::runOnWorker([](QByteArray data) { return crypto::sha256(data).toHex(); }, *bytes);
        const QByteArray digest = co_await std::move(hashing);
        // The recorded checksum must itself be well formed and must equal the computed lower-case
        // hex digest. Either failure throws, and the generic message below is what the user sees.
        if (!isLowerHexSha256(entry.sha256) || QString::fromLatin1(digest) != entry.sha256)
            throw StateError(QStringLiteral("Source archive checksum mismatch."));
        if (!self || !_shown)
            co_return;
        // The suggested file name joins name and version: name "foo" with version "2.1" gives
        // "foo-2.1-source.tar.gz".
        auto saving = _in.exporter.saveBundled(entry.name + QStringLiteral("-") + entry.version
                                                   + QStringLiteral("-source.tar.gz"),
                                               *bytes);
        const bool saved = co_await std::move(saving);
        status = saved ? QStringLiteral("Source archive saved.") : QStringLiteral("Save canceled.");
    } catch (...) {
        // Every failure (missing asset, checksum mismatch or save error) ends in the same retry
        // message.
        status = QStringLiteral("Could not save this source archive. Please try again.");
    }
    if (!self || !_shown)
        co_return;
    _busy = false;
    _setStatus(status);
}

} // namespace veltrano::about
