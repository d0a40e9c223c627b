#pragma once
// The platform plugins the runner registers with the engine, in order.

#include "engine_interface.h"

#include <string>
#include <vector>

namespace veltrano::runner {

struct RunnerPlugin {
    // The name under which the engine hands out the plugin's registrar.
    const char *registrationName;
    // The plugin library beside the program.
    const wchar_t *library;
};

// Launch links, secure storage, URL opening.
const std::vector<RunnerPlugin> &runnerPlugins();

// Loads each plugin library from the program folder and calls its entry
// with the engine's registrar for it, in order. A plugin whose library or
// entry is missing is left out (the installation check reports the
// library); the loaded libraries are returned so that they outlive the
// engine.
std::vector<HMODULE> registerRunnerPlugins(EngineView &engine, const std::wstring &programFolder);

} // namespace veltrano::runner
