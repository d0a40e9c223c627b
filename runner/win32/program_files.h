#pragma once
// The files of an installation, beside the program.

#include "runner/core/installation_check.h"

namespace veltrano::runner {

constexpr wchar_t kEngineLibrary[] = L"veltrano_engine.dll";
constexpr wchar_t kLaunchLinkPluginLibrary[] = L"launch_link_plugin.dll";
// The push-message service's core plugin; the application never starts the
// service on this platform, but the engine expects the plugin registered.
constexpr wchar_t kPushServiceCorePluginLibrary[] = L"push_service_core_plugin.dll";
constexpr wchar_t kSecureStoragePluginLibrary[] = L"secure_storage_plugin.dll";
constexpr wchar_t kUrlOpenerPluginLibrary[] = L"url_opener_plugin.dll";
constexpr wchar_t kNativeInteropLibrary[] = L"native_interop.dll";
constexpr wchar_t kSqliteLibrary[] = L"sqlite3.dll";
constexpr wchar_t kRuntimeLibrary[] = L"vcruntime140.dll";
constexpr wchar_t kRuntimeCppLibrary[] = L"msvcp140.dll";
// Under the program folder.
constexpr wchar_t kAssetFolder[] = L"data\\engine_assets";
constexpr wchar_t kIcuDataFile[] = L"data\\icudtl.dat";
constexpr wchar_t kApplicationLibrary[] = L"data\\app.so";

// What "--verify-installation" checks: the libraries and data files, the
// asset folder with its manifest, and where the engine library and the two
// run-time libraries it needs were loaded from.
InstallationLayout windowsInstallationLayout();

} // namespace veltrano::runner
