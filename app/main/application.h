#pragma once

namespace veltrano {

class HostServices;

// The application's entry: starts start-up (see startup.h) in the host's
// container and returns at once; start-up installs the root screen from the
// event loop that the host then runs. Returns 0, or 2 when the host has no
// container or no widget application object exists.
int startApplication(HostServices &host);

} // namespace veltrano
