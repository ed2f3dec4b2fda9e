// Starting programs from the setup program, and its test for a file.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace orvane::setup {

struct SetupProgram;

// Starts "program argument" (the argument split at blanks; none when
// empty) in setup's current directory: "name.exe" is the built "name" in
// setup's own directory or its current one, never one found through PATH.
// The child's pid, or -1 with errno.
pid_t launch_program(const SetupProgram& s, std::string_view program, std::string_view argument);

// Whether the file opens for reading in setup's current directory.
bool can_open_file(const SetupProgram& s, std::string_view name);

}  // namespace orvane::setup
