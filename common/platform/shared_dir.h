// The system's shared data folder.
//
// The client keeps its log files, its projection-code history and its marker
// file in one folder that the rest of the code names "/Users/Shared" (often
// spelled with doubled slashes, "//Users//Shared//name"). On Linux that folder is
// per user: $BEAMORA_SHARED_DIR when set, else $XDG_STATE_HOME/beamora, else
// ~/.local/state/beamora. It is created on first use with mode 0700, and used
// only while it is a folder of the user's own (the effective user), never a
// symbolic link; group and others lose what bits it has. A folder that cannot
// be made or used, or that is not writable, is told once on the report path
// (standard error, and the native log when one is open), naming it and why.
//
// Thread-safe; the folder is looked up again on every call so tests can point
// BEAMORA_SHARED_DIR at a temporary folder.
#ifndef COMMON_PLATFORM_SHARED_DIR_H_
#define COMMON_PLATFORM_SHARED_DIR_H_

#include <string>

namespace VKX {

// Absolute path of the shared folder without a trailing slash, created when
// missing. Empty when it cannot be determined, created or used.
std::string vk_shared_dir();

// Maps a path under "/Users/Shared" (any run of slashes between the parts) to
// the same name under vk_shared_dir(). Other paths come back unchanged. Empty
// when the path is under "/Users/Shared" but the folder is unavailable.
std::string vk_map_shared_path(const std::string& path);

}  // namespace VKX

#endif  // COMMON_PLATFORM_SHARED_DIR_H_
