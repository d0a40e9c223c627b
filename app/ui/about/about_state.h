#pragma once
// The about screen's work: the version line, the help and sound-credit
// links, the diagnostic report and the bundled source archives, each saved
// only after its bytes match the SHA-256 recorded beside it. One action at a
// time (busy); every outcome ends in the status line.

#include "domain/files/attachment_exporter.h"
#include "ui/confirm_dialogs.h"
#include "ui/product_links.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QWidget;

namespace veltrano::content {
class WebLinkLauncher;
}

namespace veltrano::about {

// The application's asset bundle: the bytes of "assets/..." or nothing.
using AssetBundle = std::function<std::optional<QByteArray>(QString path)>;
// The resources built into the library.
AssetBundle builtInAssets();

struct SourceArchive {
    QString name;
    QString version;
    QString url;
    QString asset;
    QString sha256;
    bool operator==(const SourceArchive &) const = default;
};

// "assets/third_party/sources.json"; FormatError when it does not decode.
QList<SourceArchive> readSources(const QByteArray &json);

struct AboutInputs {
    AssetBundle assets;
    // "Save attachment".
    AttachmentExporter exporter;
    ConfirmDialogs &confirms;
    const content::WebLinkLauncher *launcher = nullptr;
    // Builds the report and offers it for saving: true when saved
    // (DiagnosticLog::send in the application).
    std::function<QCoro::Task<bool>()> saveReport;
    // Where the user sends the saved report; empty: their own support
    // contact, since the build names nobody.
    QString supportAddress = QString::fromUtf8(ui::ProductLinks::supportAddress);
};

class AboutState : public QObject {
    Q_OBJECT
public:
    explicit AboutState(AboutInputs inputs, QObject *parent = nullptr);

    static QString versionLine(const QString &versionText);
    static QString soundCredit();
    static QString reportQuestion(const QString &supportAddress);
    static QString reportSavedStatus(const QString &supportAddress);

    QString versionLine() const;
    QString helpHost() const;
    bool busy() const { return _busy; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }
    // Nothing while loading (never, since the read is synchronous) or when it failed.
    const std::optional<QList<SourceArchive>> &sources() const { return _sources; }
    bool sourcesFailed() const { return !_sources; }
    const AssetBundle &assets() const { return _in.assets; }
    void dispose() { _shown = false; }

    void openHelp();
    void openSoundCredit();
    QCoro::Task<void> sendDiagnostics(const QWidget *near = nullptr);
    QCoro::Task<void> exportSource(SourceArchive entry);

Q_SIGNALS:
    void changed();

private:
    void _setStatus(std::optional<QString> text);
    void _setBusy(bool busy);
    void _openLink(const char *url, const QString &failure);

    AboutInputs _in;
    bool _busy = false;
    std::optional<QString> _statusMessage;
    std::optional<QList<SourceArchive>> _sources;
    bool _shown = true;
};

} // namespace veltrano::about
