// The only symbol the application library exports.
#include "main/application.h"
#include "platform/host_services.h"

extern "C" __attribute__((visibility("default"))) int veltrano_app_start(veltrano::HostServices *host)
{
    if (!host)
        return 2;
    try {
        return veltrano::startApplication(*host);
    } catch (...) {
        return 3;
    }
}
