// The SETUP dialog: the configuration that "_start.stp" carries to the
// game, with Play, Quit, Install and Uninstall; and the small dialog
// routines the INSTALL dialog shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/setup_file.h"
#include "platform/dialog.h"
#include "setup/setup_program.h"
#include "setup/setup_record.h"

namespace orvane::setup {

// The renderers by name and character; the dialog offers the first three.
struct AcceleratorRow {
    std::array<std::string_view, kLanguages> name;
    char character;
};
inline constexpr std::array<AcceleratorRow, 9> kAcceleratorChoice = {{
    {{" DirectX 3D", " DirectX 3D", " DirectX 3D"}, '8'},
    {{" 3Dfx (Glide)", " 3Dfx (Glide)", " 3Dfx (Glide)"}, '3'},
    {{" DirectX (Software emulation)", " DirectX (Emulation logicielle)", " DirectX (Software emulation)"}, '1'},
    {{" DOS (Software emulation)", " DOS (Emulation logicielle)", " DOS (Software emulation)"}, '0'},
    {{" 3-D card A", " 3-D card A", " 3-D card A"}, '2'},
    {{" 3-D card C", " 3-D card C", " 3-D card C"}, '4'},
    {{" 3-D card D", " 3-D card D", " 3-D card D"}, '5'},
    {{" 3-D card F", " 3-D card F", " 3-D card F"}, '7'},
    {{" 3-D card E", " 3-D card E", " 3-D card E"}, '6'},
}};
inline constexpr std::size_t kOfferedRows = 3;
static_assert(kAcceleratorChoice[0].character == kRendererRows[0] &&
              kAcceleratorChoice[1].character == kRendererRows[1] &&
              kAcceleratorChoice[2].character == kRendererRows[2]);

// The controls of the SETUP dialog.
enum SetupControl : int {
    ID_PLAY = 210, ID_SAVE = 211, ID_QUIT = 212, ID_KEYBOARD_BOX = 213, ID_SOUND_BOX = 214,
    ID_QWERTY = 215, ID_AZERTY = 216, ID_QWERTZ = 217, ID_STEREO = 218, ID_SOUND_OFF = 220,
    ID_GAMEPAD = 113, ID_CD_BOX = 101, ID_CD_2X = 102, ID_CD_4X = 103, ID_CD_8X = 104, ID_CD_16X = 105,
    ID_3D_BOX = 115, ID_RENDERER = 112, ID_MEMORY = 221, ID_MEMORY_BOX = 222, ID_INSTALL = 110,
    ID_UNINSTALL = 114, ID_LOGO = 111,
};

// The word handed to the dialog when it opens.
struct SetupParameter {
    std::uint8_t sound = 0;        // ID_STEREO, ID_SOUND_OFF or 0 (none checked)
    std::uint8_t stereo_off = 0;   // ID_SOUND_OFF: "16 bits stereo" disabled
    std::uint8_t keyboard = 0;     // ID_QWERTY .. ID_QWERTZ
    std::uint8_t flags = 0;        // bits 0-6 not all 0: gamepad on; bit 7: first run

    std::uint32_t word() const {
        return sound | std::uint32_t{stereo_off} << 8 | std::uint32_t{keyboard} << 16 | std::uint32_t{flags} << 24;
    }
    bool first_run() const { return (flags & 0x80) != 0; }
    bool gamepad() const { return (flags & 0x7F) != 0; }
};

// What the dialog opens with: the parameter, the CD class character and
// the record as it was read (none: no valid record).
struct SetupStart {
    SetupParameter param;
    char cd_class = SetupRecord::CD_8X;
    std::optional<SetupChoices> record;
};

// The dialog's working state, between opening and its end.
struct SetupDialog {
    platform::DialogTable table;
    SetupChoices choices;  // the working copy's values
    bool ended = false;
    bool saved = false;
};

// The text slots: 30 bytes each, per language.
std::string_view setup_text(Language l, int slot);

// Step 1 to 4 of the preparation: the game directory, the record, the wave
// probe and the defaults of a first run.
SetupStart prepare_setup_dialog(SetupProgram& s);
// The table the resource describes, without the language's texts.
platform::DialogTable setup_dialog_resource();
// The dialog procedure: opening, then one act at a time.
void setup_dialog_open(SetupProgram& s, SetupDialog& d, const SetupStart& start);
void setup_dialog_proc(SetupProgram& s, SetupDialog& d, const platform::DialogEvent& e);
// Prepares and runs the dialog; false when no view can show it.
bool run_setup_dialog(SetupProgram& s);

// The small dialog routines of both dialogs.
struct ScreenPlace {
    int x, y;
    bool operator==(const ScreenPlace&) const = default;
};
ScreenPlace center_dialog(int left, int top, int right, int bottom, int screen_w, int screen_h);
void set_dialog_title(platform::DialogTable& t, std::string_view title, const InstallDescription& d);
void set_default_button(platform::DialogTable& t, int control);
void clear_default_button(platform::DialogTable& t, int control);

// The game directory that the App Paths value of the program names: the
// value cut at its last '/'; none when the key or value is missing, or the
// directory is not absolute, does not exist, or holds "." or "..".
std::optional<std::filesystem::path> app_paths_directory(const platform::KeyTree& keys, std::string_view program);

}  // namespace orvane::setup
