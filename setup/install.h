// The INSTALL dialog, the installer and the keys that register the game;
// and the decision between installing and configuring.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog.h"
#include "setup/setup_program.h"

namespace orvane::setup {

enum InstallControl : int {
    ID_DIR_BOX = 101, ID_TYPE_BOX = 102, ID_MINI = 103, ID_STANDARD = 104, ID_MAXI = 105, ID_MINI_TEXT = 106,
    ID_STANDARD_TEXT = 107, ID_MAXI_TEXT = 108, ID_DIRECTORY = 109, ID_DO_INSTALL = 110, ID_INSTALL_LOGO = 111,
    ID_DIRECTX = 112, ID_BAR = 113, ID_BAR_FRAME = 114, ID_PROGRESS_BOX = 115, ID_FREE = 116, ID_S = 117,
    ID_CANCEL = 2, ID_PERCENT_0 = 118, ID_PERCENT_100 = 119,
};

enum InstallType : std::uint8_t { MINI = 0, STANDARD = 1, MAXI = 2 };

// The keys of an installation, below the store's root.
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kMakerKey = "SOFTWARE\\Orvane";
std::string uninstall_key(std::string_view name);
std::string version_key(const InstallDescription& d);

// The state of one installation, from the dialog's opening to its end.
struct Installer {
    std::array<std::uint64_t, 3> required{};
    InstallType type = STANDARD;
    bool reinstall_directx = false;
    std::uint64_t shown_device = 0;  // the disk whose free space is shown
    bool shown_any = false;
    std::string uninstall_tail;  // the [UNINSTALL] line
    std::array<std::vector<std::string>, 3> lists;
    platform::DialogTable table;
    int result = -1;  // 0 installed (or "s"), 1 Cancel
};

bool is_installed(const SetupProgram& s);
// The required size of a list: 5,000,000 and the size of every file it
// names in the source directory.
std::uint64_t required_size(const std::filesystem::path& source, const std::vector<std::string>& entries);
// Whether a file name matches an entry's pattern, without case; "*.*"
// matches every name.
bool pattern_matches(std::string_view pattern, std::string_view name);

platform::DialogTable install_dialog_resource();
void install_dialog_open(SetupProgram& s, Installer& in);
void install_dialog_proc(SetupProgram& s, Installer& in, const platform::DialogEvent& e);
void show_required_space(SetupProgram& s, Installer& in);
void show_free_space(SetupProgram& s, Installer& in);
void set_progress(SetupProgram& s, Installer& in, std::int64_t percent);
// Installs into the directory of control 109; true when installed.
bool install_game(SetupProgram& s, Installer& in);
// The INSTALL dialog; true when it ended with an installation or "s".
bool run_install_dialog(SetupProgram& s, Installer& in);
// False when the user cancelled the installation.
bool install_or_configure(SetupProgram& s);

}  // namespace orvane::setup
