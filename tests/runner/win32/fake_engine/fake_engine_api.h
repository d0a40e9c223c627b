#pragma once
// Test hooks of the stand-in engine library, looked up by name.

#include "engine_interface.h"

namespace veltrano::runner::test {

struct FakeEngineOptions {
    UINT dpi = 96;
    // Frames wait for fake_engine_produce_frame.
    bool holdFrames = false;
    // createView fails.
    bool noView = false;
    // A top-level message the engine's hook claims, answering claimedResult.
    UINT claimedMessage = 0;
    LRESULT claimedResult = 0;
};

using FakeEngineConfigure = void (*)(const FakeEngineOptions *options);
using FakeEngineProduceFrame = void (*)();
// Calls the channel's handler as the application would; false without one.
using FakeEngineCall = bool (*)(const char *channel, const char *method, const EngineValue *argument,
                                EngineReply *reply);
// Called by the stand-in plugin with the registrar it was given.
using FakeEnginePluginRegistered = void (*)(void *registrar, const wchar_t *pluginLibrary);

// The log beside the library: one line per event (UTF-8).
constexpr wchar_t kFakeEngineLog[] = L"engine.log";

} // namespace veltrano::runner::test
