/*
 * Lists the plugin libraries with their registration names and loads each from the program folder,
 * handing its register entry the engine's registrar under that name.
 */
#include "runner_plugins.h"

#include "library_loading.h"
#include "program_files.h"

namespace veltrano::runner {

const std::vector<RunnerPlugin> &runnerPlugins()
{
    static const std::vector<RunnerPlugin> plugins = {
        {"LaunchLinkPlugin", kLaunchLinkPluginLibrary},
        {"PushServiceCorePlugin", kPushServiceCorePluginLibrary},
        {"SecureStoragePlugin", kSecureStoragePluginLibrary},
        {"UrlOpenerPlugin", kUrlOpenerPluginLibrary},
    };
    return plugins;
}

std::vector<HMODULE> registerRunnerPlugins(EngineView &engine, const std::wstring &programFolder)
{
    std::vector<HMODULE> loaded;
    for (const RunnerPlugin &plugin : runnerPlugins()) {
        HMODULE library = loadProgramLibrary(programFolder, plugin.library);
        // A missing library is skipped.
        if (!library)
            continue;
        const auto entry = libraryEntry<PluginRegisterEntry>(library, kPluginRegisterExport);
        if (!entry) {
            // A library without the entry is unloaded again.
            FreeLibrary(library);
            continue;
        }
        entry(engine.pluginRegistrar(plugin.registrationName));
        // Only registered libraries are returned; onDestroyed frees them in reverse order.
        loaded.push_back(library);
    }
    return loaded;
}

} // namespace veltrano::runner
