#include "main/application.h"

#include "core/async/spawn.h"
#include "core/memory_reuse.h"
#include "main/startup.h"
#include "platform/host_services.h"

#include <QApplication>
#include <QWidget>

namespace veltrano {

int startApplication(HostServices &host)
{
    if (!host.rootContainer() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return 2;
    keepFreedMemoryForReuse();
    // The container owns the start-up, which the failure screen runs again.
    auto *startup = new Startup(host);
    async::spawn(startup->run());
    return 0;
}

} // namespace veltrano
