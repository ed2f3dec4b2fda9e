// The named file mappings by which the game and the setup program tell each
// other that they are running: a lock file in the user's runtime directory,
// held while the process lives. Unlike shared memory, the lock vanishes
// with a process that dies.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::platform {

// "$XDG_RUNTIME_DIR/NAME.lock"; without that directory, one of the user's
// own under the temporary directory, made with mode 0700; empty when that
// name is taken by something else than a directory of the user's.
std::filesystem::path named_lock_path(std::string_view name);

// Takes a shared hold of the lock and keeps it for the life of the process
// (the descriptor is never closed, and no started program inherits it);
// -1 when the file cannot be had. A lock held already is no failure.
int named_lock_take(std::string_view name);

// Takes the lock for this process alone, without waiting: -1 when another
// descriptor holds it already, or the file cannot be had. Released when the
// descriptor is closed or the process ends; no started program inherits it.
int named_lock_take_sole(std::string_view name);

// Whether some process, this one included, holds the lock.
bool named_lock_held(std::string_view name);

}  // namespace orvane::platform
