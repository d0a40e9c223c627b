#include "main/application.h"

#include "main/placeholder_home.h"
#include "platform/host_services.h"

#include <QVBoxLayout>
#include <QWidget>

namespace veltrano {

int startApplication(HostServices &host)
{
    QWidget *container = host.rootContainer();
    if (!container)
        return 2;
    auto *layout = container->layout();
    if (!layout) {
        layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(new PlaceholderHome(container));
    return 0;
}

} // namespace veltrano
