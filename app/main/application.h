#pragma once

namespace veltrano {

class HostServices;

// The application's entry: makes start-up (see startup.h) in the host's
// container and returns at once. Start-up runs from the event loop that the
// host then runs, once the container has been drawn for the first time (or
// a second has passed without that), and installs the root screen. Returns
// 0, or 2 when the host has no container or no widget application object
// exists.
int startApplication(HostServices &host);

} // namespace veltrano
