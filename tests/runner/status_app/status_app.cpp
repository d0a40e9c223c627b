// A stand-in application library for the Linux program: prints the
// arguments it was given, sends unread counts and a new-mail alert over the
// window-status channel, prints what the window title became, and quits.
#include "notifications/windows_unread_indicator.h"
#include "platform/host_services.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void report(veltrano::HostServices &host, const char *method, veltrano::ChannelValue argument)
{
    const veltrano::ChannelReply reply =
        host.channels().invoke(veltrano::WindowsUnreadIndicator::channelName, method, argument);
    std::printf("%s -> %s | %s\n", method, reply.ok ? "ok" : reply.errorCode.c_str(),
                host.rootContainer()->window()->windowTitle().toStdString().c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int veltrano_app_start(veltrano::HostServices *host)
{
    for (const std::string &argument : host->arguments())
        std::printf("argument [%s]\n", argument.c_str());
    report(*host, "setUnreadCount", std::int64_t(3));
    report(*host, "setUnreadCount", std::int64_t(2147483648));
    report(*host, "setUnreadCount", std::int64_t(0));
    report(*host, "alertNewMail", {});
    std::fflush(stdout);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return 0;
}
