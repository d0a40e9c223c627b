// A stand-in plugin library: reports its registration (and under which file
// name it was loaded) to the stand-in engine library.
#include "fake_engine_api.h"

#include "library_loading.h"

#include <string>

namespace {

HMODULE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

} // namespace

extern "C" __declspec(dllexport) void veltrano_plugin_register(void *registrar)
{
    using namespace veltrano::runner;
    HMODULE engine = GetModuleHandleW(L"veltrano_engine.dll");
    const auto registered = engine ? libraryEntry<test::FakeEnginePluginRegistered>(engine, "fake_engine_plugin_registered")
                                   : nullptr;
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(thisModule(), path, MAX_PATH * 4);
    std::wstring name(path, n);
    name = name.substr(name.find_last_of(L'\\') + 1);
    if (registered)
        registered(registrar, name.c_str());
}
