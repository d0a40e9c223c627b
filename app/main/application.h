#pragma once

namespace veltrano {

class HostServices;

// Installs the application's root screen into the host's container.
// Returns 0 on success, a non-zero exit code otherwise.
int startApplication(HostServices &host);

} // namespace veltrano
