/*
 * Finds and spawns programs for setup and probes for files, with setup's current directory as the
 * base of both.
 */
#include "setup/launch.h"

#include <cerrno>

#include "host/dos.h"
#include "platform/system.h"
#include "setup/setup_program.h"

namespace orvane::setup {

pid_t launch_program(const SetupProgram& s, std::string_view program, std::string_view argument) {
    const std::filesystem::path dirs[] = {s.own_dir, s.current};
    const std::filesystem::path p = platform::find_program(dirs, program);
    if (p.empty()) {
        // Callers turn errno into the text of a message, so a failed search has to set it as a
        // failed spawn does.
        errno = ENOENT;
        return -1;
    }
    platform::SpawnOptions o;
    o.directory = s.current;
    return platform::spawn(p, platform::split_arguments(argument), o);
}

bool can_open_file(const SetupProgram& s, std::string_view name) {
    host::FileService files;
    files.set_game_dir(s.current);
    const std::int32_t f = files.open(name, 0);
    if (f < 0) return false;
    files.close(f);
    return true;
}

}  // namespace orvane::setup
