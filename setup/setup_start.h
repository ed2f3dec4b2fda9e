// The setup program's start: its single-instance guard, the refusal to run
// beside the game, the options, and the loop of dialogs that ends in a
// relaunch, the game's start or nothing.
#pragma once

#include <string>
#include <vector>

#include "setup/setup_program.h"

namespace orvane::setup {

inline constexpr std::string_view kSetupLock = "OrvaneSetup";

// What the options ask for.
struct SetupOptions {
    bool guard = true;  // none of /u, /i, /d: hold "OrvaneSetup"
    bool uninstall = false;
    bool usage = false;  // /u without /d and a path
    std::string path;    // of /d: to the end of its argument, blanks kept
    bool install = false;
    bool flag_a = false;
    bool help = false;
};
// The program's arguments (never its own name).
SetupOptions parse_setup_options(const std::vector<std::string>& args);

// Setup's own directory: that of argv[0] when it holds a '/', else the
// current one.
std::filesystem::path setup_own_directory(const char* argv0);

// The program's entry and its main flow; the exit code.
int setup_win_main(SetupProgram& s, const std::vector<std::string>& args);
int setup_main(SetupProgram& s, const SetupOptions& o);

// The text of the /h box.
std::string_view install_format_help();

}  // namespace orvane::setup
