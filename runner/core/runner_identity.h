#pragma once
// Portable facts about the runner: no Qt, no Win32.

#include <string>

namespace veltrano::runner {

// "Veltrano 0.76.116+252"
std::string windowTitle();
// The application library beside the program: <program folder>/data/app.so.
std::string appLibraryPath(const std::string &programFolder);

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;

} // namespace veltrano::runner
