#include "main/application.h"

#include "core/async/spawn.h"
#include "core/memory_reuse.h"
#include "main/startup.h"
#include "platform/after_first_paint.h"
#include "platform/host_services.h"

#include <QApplication>
#include <QWidget>

#include <chrono>

namespace veltrano {

int startApplication(HostServices &host)
{
    if (!host.rootContainer() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return 2;
    keepFreedMemoryForReuse();
    // The container owns the start-up, which the failure screen runs again.
    // Start-up begins once the window has been drawn: its first steps (the
    // keyring, the local stores) would otherwise hold the first frame back.
    auto *startup = new Startup(host);
    runAfterFirstPaint(host.rootContainer(), [startup] { async::spawn(startup->run()); }, std::chrono::seconds(1));
    return 0;
}

} // namespace veltrano
