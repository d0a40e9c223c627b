#pragma once
// Stands in for the desktop's xdg-open: for its life, PATH holds only a
// folder of its own, in which "xdg-open" is a script that records each
// address it is given, complains about it on its standard error as the real
// one does, and then exits with a chosen status, or keeps running
// until released (as an opener that stays in the foreground with the
// browser does), or is missing. Start any program the test needs from PATH
// (the private bus) before making one.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace veltrano::test {

class XdgOpenStandIn {
public:
    XdgOpenStandIn() : _oldPath(qgetenv("PATH"))
    {
        exitsWith(0);
        qputenv("PATH", QFile::encodeName(_dir.path()));
    }
    ~XdgOpenStandIn()
    {
        release();
        qputenv("PATH", _oldPath);
    }
    XdgOpenStandIn(const XdgOpenStandIn &) = delete;
    XdgOpenStandIn &operator=(const XdgOpenStandIn &) = delete;

    void exitsWith(int status) { write("exit " + QByteArray::number(status)); }
    // Runs until release() (at most a minute), then leaves the mark ended().
    void keepsRunning()
    {
        write("i=0\n"
              "while [ ! -e '" + path("release") + "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
              ": > '" + path("ended") + "'\n"
              "exit 0");
    }
    void missing() { QFile::remove(QString::fromUtf8(path("xdg-open"))); }

    // The addresses given, in order of the starts.
    QList<QUrl> calls() const
    {
        QFile file(QString::fromUtf8(path("calls")));
        QList<QUrl> urls;
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    urls << QUrl(QString::fromUtf8(line));
        return urls;
    }
    void clearCalls() { QFile::remove(QString::fromUtf8(path("calls"))); }
    bool ended() const { return QFile::exists(QString::fromUtf8(path("ended"))); }
    void release()
    {
        QFile mark(QString::fromUtf8(path("release")));
        mark.open(QIODevice::WriteOnly);
    }

private:
    QByteArray path(const char *name) const { return QFile::encodeName(_dir.filePath(QString::fromLatin1(name))); }

    void write(const QByteArray &then)
    {
        QFile::remove(QString::fromUtf8(path("release")));
        QFile::remove(QString::fromUtf8(path("ended")));
        QFile script(QString::fromUtf8(path("xdg-open")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$1\" >> '" + path("calls") + "'\n"
                     "printf 'xdg-open: no method available for opening %s\\n' \"$1\" >&2\n" +
                     then + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir _dir;
    const QByteArray _oldPath;
};

} // namespace veltrano::test
