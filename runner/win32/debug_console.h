#pragma once

namespace veltrano::runner {

class EngineHost;

// Gives a process started from a debugger a console of its own: standard
// output and error are reopened on it, and the engine re-synchronises its
// streams. Failures leave the process without a console.
void attachDebugConsole(EngineHost *engine);

} // namespace veltrano::runner
