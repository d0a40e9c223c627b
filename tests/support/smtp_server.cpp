/*
 * Runs the SMTP test server as a child Python process and reads back what it recorded. The
 * constructor writes a JSON configuration (address, the trusted identity's certificate and key, a
 * records folder, users, tokens, mechanisms, slow-data delay) into a temporary folder. It then
 * starts the script with that configuration and blocks until the script prints a READY line naming
 * both ports. The records folder is the only way data comes back: messages() and authAttempts()
 * parse the files the script leaves there, and clearRecords() empties it.
 */
#include "support/smtp_server.h"

#include "core/json.h"
#include "support/test_certificates.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <stdexcept>

namespace veltrano::test {

namespace {

// Debian's interpreter: the python3 first on PATH may be another build that
// does not see Debian's modules.
const QString kPython = QStringLiteral("/usr/bin/python3");

QString scriptPath() { return QStringLiteral(VELTRANO_TEST_SOURCE_DIR "/support/smtp_server.py"); }

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

QStringList stringList(const json::Json &value)
{
    QStringList out;
    for (const json::Json &item : json::asArray(value))
        out.append(json::asString(item));
    return out;
}

json::Json pairsObject(const QList<std::pair<QString, QString>> &pairs)
{
    json::Json object = json::Json::object();
    for (const auto &[name, value] : pairs)
        object[name.toStdString()] = value.toStdString();
    return object;
}

} // namespace

// The probe runs once per test process and is cached in a function-local static. The interpreter
// counts as installed when importing aiosmtpd.smtp exits normally with code 0 within 10 s.
bool SmtpServer::isInstalled()
{
    static const bool installed = [] {
        if (!QFileInfo(kPython).isExecutable())
            return false;
        QProcess probe;
        probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.smtp")});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return installed;
}

SmtpServer::SmtpServer(Options options) : _options(std::move(options))
{
    if (!_dir.isValid())
        throw std::runtime_error("no temp folder for the SMTP server");
    const auto &certificates = TestCertificates::instance();
    const auto &identity = certificates.identity(TestCertificates::Identity::Trusted);
    const QString records = _dir.filePath(QStringLiteral("records"));
    QDir().mkpath(records);

    json::Json config = json::Json::object();
    config["host"] = _options.address.toStdString();
    config["cert"] = identity.certificatePath.toStdString();
    config["key"] = identity.keyPath.toStdString();
    config["record"] = records.toStdString();
    config["users"] = pairsObject(_options.users);
    config["tokens"] = pairsObject(_options.tokens);
    config["slow_data_seconds"] = _options.slowDataSeconds;
    config["mechanisms"] = json::Json::array();
    for (const QString &mechanism : _options.mechanisms)
        config["mechanisms"].push_back(mechanism.toStdString());
    const QString configPath = _dir.filePath(QStringLiteral("config.json"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(json::dump(config)) < 0)
        throw std::runtime_error("cannot write the SMTP server's configuration");
    file.close();

    // Merged channels put warnings and tracebacks on the same stream as the READY line, so they
    // end up in _output and in any thrown message.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(kPython, {scriptPath(), configPath});
    if (!_process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + kPython.toStdString());
    // One 15 s deadline covers the wait for the first full line and for every later line, so slow
    // warnings use up the same budget.
    QDeadlineTimer deadline(15000);
    while (!_process.canReadLine()) {
        if (deadline.hasExpired() || !_process.waitForReadyRead(int(deadline.remainingTime())))
            throw std::runtime_error("the SMTP server did not start: " + (_output + _process.readAll()).toStdString());
    }
    // Warnings may come first; the ready line names the ports.
    for (;;) {
        const QByteArray line = _process.readLine().trimmed();
        if (line.startsWith("READY ")) {
            // "READY 2525 4650" splits into three fields: the second is the STARTTLS port and the
            // third the implicit-TLS port. A missing or non-numeric field becomes 0, which the
            // check after the loop rejects.
            const QList<QByteArray> ports = line.split(' ');
            _startTlsPort = quint16(ports.value(1).toUInt());
            _implicitTlsPort = quint16(ports.value(2).toUInt());
            break;
        }
        _output += line + '\n';
        while (!_process.canReadLine()) {
            if (deadline.hasExpired() || !_process.waitForReadyRead(int(deadline.remainingTime())))
                throw std::runtime_error("the SMTP server did not start: " + _output.toStdString());
        }
    }
    if (_startTlsPort == 0 || _implicitTlsPort == 0)
        throw std::runtime_error("the SMTP server reported no ports: " + _output.toStdString());
}

SmtpServer::~SmtpServer()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    // Closing standard input is what tells the script to exit; kill is the fallback after 3 s.
    _process.closeWriteChannel();
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(3000);
    }
}

QSslConfiguration SmtpServer::clientTls() const { return TestCertificates::instance().clientConfiguration(); }

QList<SmtpServer::Message> SmtpServer::messages() const
{
    QList<Message> out;
    const QDir records(_dir.filePath(QStringLiteral("records")));
    // message-N.json, in the order N gives (the server keeps counting after
    // clearRecords()).
    std::map<int, QString> bases;
    // chopped(5) drops ".json" and mid(8) drops "message-", so "message-12.json" is keyed 12. The
    // std::map then orders numerically, where name order would put message-10 before message-2.
    for (const QString &name : records.entryList({QStringLiteral("message-*.json")}, QDir::Files)) {
        const QString base = name.chopped(5);
        bases.emplace(base.mid(8).toInt(), base);
    }
    for (const auto &[n, base] : bases) {
        // Each message needs both its .json and its .eml file; if either is missing, readFile
        // throws.
        const json::Json meta = json::parse(readFile(records.filePath(base + QStringLiteral(".json"))));
        Message message;
        message.mailFrom = json::requiredString(meta, "mail_from");
        message.mailOptions = stringList(meta.at("mail_options"));
        message.rcptTos = stringList(meta.at("rcpt_tos"));
        message.rcptOptions = stringList(meta.at("rcpt_options"));
        message.tls = json::requiredBool(meta, "tls");
        message.user = json::optionalString(meta, "user").value_or(QString());
        message.bytes = readFile(records.filePath(base + QStringLiteral(".eml")));
        out.append(std::move(message));
    }
    return out;
}

QList<SmtpServer::AuthAttempt> SmtpServer::authAttempts() const
{
    QList<AuthAttempt> out;
    const QString path = QDir(_dir.filePath(QStringLiteral("records"))).filePath(QStringLiteral("auth.jsonl"));
    if (!QFile::exists(path))
        return out;
    // auth.jsonl holds one JSON object per line; the empty piece after the final newline is
    // skipped.
    for (const QByteArray &line : readFile(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const json::Json record = json::parse(line);
        AuthAttempt attempt;
        attempt.mechanism = json::requiredString(record, "mechanism");
        attempt.user = json::optionalString(record, "user").value_or(QString());
        attempt.success = json::requiredBool(record, "success");
        attempt.initialResponse = json::optionalBool(record, "initial");
        attempt.errorAnswer = json::optionalString(record, "error_answer");
        out.append(std::move(attempt));
    }
    return out;
}

void SmtpServer::clearRecords()
{
    QDir records(_dir.filePath(QStringLiteral("records")));
    // Only files are removed; the folder itself stays for the running script to write into.
    for (const QString &name : records.entryList(QDir::Files))
        records.remove(name);
}

QString SmtpServer::log()
{
    // Drains whatever the child printed since the ready line, so repeated calls keep accumulating
    // output.
    _output += _process.readAll();
    return QString::fromUtf8(_output);
}

} // namespace veltrano::test
