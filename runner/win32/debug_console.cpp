/*
 * Gives the process a new console and points stdout, stderr, iostreams and the engine's streams at
 * it.
 */
#include "debug_console.h"

#include "engine_interface.h"

#include <cstdio>
#include <io.h>
#include <iostream>

namespace veltrano::runner {

void attachDebugConsole(EngineHost *engine)
{
    // Fails when the process already has a console, which is left as it is.
    if (!AllocConsole())
        return;
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // Re-ties the C++ streams to the reopened C streams.
    std::ios::sync_with_stdio();
    if (engine)
        engine->resyncOutputStreams();
}

} // namespace veltrano::runner
