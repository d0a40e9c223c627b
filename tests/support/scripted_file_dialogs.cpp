/*
 * Serves scripted answers to open and save dialogs in first-in, first-out order, recording each
 * dialog shown before taking its answer. Open dialogs get an in-memory device holding the scripted
 * content, or a device that fails after its readable bytes. Save dialogs get the scripted location
 * back, and nothing is written. A cancel answer yields nullopt for either kind, and an empty queue
 * throws StateError.
 */
#include "support/scripted_file_dialogs.h"

#include "core/errors.h"

#include <QBuffer>

namespace veltrano {
namespace {

// Serves `readable` bytes, then fails like a device whose medium went away.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(QByteArray readable) : _readable(std::move(readable)) { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Serves the readable bytes, then every later read returns -1 with an error string; e.g.
        // 10 readable bytes read with maxSize 4 give 4, 4, 2, then -1.
        const qint64 left = _readable.size() - _offset;
        if (left <= 0) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = std::min(left, maxSize);
        std::memcpy(data, _readable.constData() + _offset, size_t(n));
        _offset += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _readable;
    qint64 _offset = 0;
};

} // namespace

void ScriptedFileDialogs::chooseFile(QString name, QByteArray content)
{
    _answers.push_back({.name = std::move(name), .content = std::move(content)});
}

void ScriptedFileDialogs::chooseUnreadableFile(QString name, QByteArray readable)
{
    _answers.push_back({.failRead = true, .name = std::move(name), .content = std::move(readable)});
}

void ScriptedFileDialogs::chooseLocation(QString location)
{
    // Only name is set, so if an open dialog takes this answer it opens an empty file named after
    // the location.
    _answers.push_back({.name = std::move(location)});
}

void ScriptedFileDialogs::cancel()
{
    _answers.push_back({.cancel = true});
}

ScriptedFileDialogs::Answer ScriptedFileDialogs::next()
{
    // Throwing makes an unexpected dialog fail the caller's task instead of returning some default
    // answer.
    if (_answers.empty())
        throw StateError(QStringLiteral("A file dialog was shown without a scripted answer."));
    Answer answer = std::move(_answers.front());
    _answers.pop_front();
    return answer;
}

QCoro::Task<std::optional<FileDialogs::OpenedFile>> ScriptedFileDialogs::openFile(QString title)
{
    // Recorded before next(), so a dialog that throws for want of an answer still appears in
    // shown().
    _shown.append({.title = title});
    Answer answer = next();
    if (answer.cancel)
        co_return std::nullopt;
    std::unique_ptr<QIODevice> device;
    if (answer.failRead) {
        // The device opens itself read-only in its constructor, so it is handed out ready to read,
        // as the QBuffer below is.
        device = std::make_unique<FailingDevice>(std::move(answer.content));
    } else {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(answer.content);
        buffer->open(QIODevice::ReadOnly);
        device = std::move(buffer);
    }
    co_return OpenedFile{answer.name, std::move(device)};
}

QCoro::Task<std::optional<QString>> ScriptedFileDialogs::saveFile(QString title, QString suggestedName,
                                                                  QByteArray bytes)
{
    _shown.append({.save = true, .title = title, .suggestedName = suggestedName, .bytes = bytes});
    Answer answer = next();
    if (answer.cancel)
        co_return std::nullopt;
    // A chooseFile answer given to a save dialog also comes back as its name here.
    co_return answer.name;
}

} // namespace veltrano
