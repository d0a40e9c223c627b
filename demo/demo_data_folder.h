#pragma once
// The demo's private data folder, made fresh for every run: the rig's
// mailbox is new each time, so nothing of a previous run's local data
// (offline copy, drafts, sign-in state) would still match it.
//
// The folder is emptied only when it is the demo's own: it holds the marker
// file ".veltrano-demo" that this code writes into every folder it makes.
// A folder that exists without the marker is used only when it is empty;
// otherwise nothing is touched and prepare() throws.

#include <QString>

namespace veltrano::demo {

class DemoDataFolder {
public:
    static constexpr char kMarker[] = ".veltrano-demo";

    // Creates or empties `path` (owner-only) and returns its absolute path.
    // Throws std::runtime_error with a sentence for the user when it refuses
    // or fails.
    static QString prepare(const QString &path);
};

} // namespace veltrano::demo
