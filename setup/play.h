// After the dialogs: the game's start, the setup's own restart from the
// CD, and the uninstaller.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "setup/setup_program.h"

namespace orvane::setup {

// The [EXE] program with "S", in the game directory, after the DirectX
// check; false (after a box naming the program and the reason) when it
// cannot start.
bool start_game(SetupProgram& s);
// The CD's own `_setup` with "/i", or with "/u/d" and the CD directory, in
// that directory and a process group of its own; false (after a box) when
// it cannot start.
bool relaunch_setup_install(SetupProgram& s);
bool relaunch_setup_uninstall(SetupProgram& s);
// The CD directory "_start.cdp" in setup's current directory names: at
// most 256 bytes, up to a zero; `missing` when there is no such file.
std::string read_cd_path(const SetupProgram& s, std::string_view missing);

// Deletes the game's files and directory and its keys, after the warning.
void uninstall_game(SetupProgram& s, std::string_view path);
// The game directory that an App Paths value names, when it is one the
// uninstaller may empty: absolute, no empty, "." or ".." name, ending in
// "/" + program, its directory the one "Path" records (`recorded`), and
// neither the root nor `home`.
std::optional<std::filesystem::path> deletable_game_directory(std::string_view value, std::string_view program,
                                                              std::string_view recorded,
                                                              const std::filesystem::path& home);
// The files of a directory, but not its subdirectories, nor what a link in
// it points to, then the directory itself when nothing is left; every
// delete goes through one descriptor of the directory, so that a name
// swapped for a link on the way redirects nothing. False when the
// directory is not the one named (a link in its place).
bool empty_and_remove_directory(const std::filesystem::path& dir);

}  // namespace orvane::setup
