// The setup program's state, shared by its dialogs, its installer and its
// start-up, with the services it reaches the machine through. Each service
// is a function, so that a test puts a stand-in in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host/setup_read.h"
#include "platform/dialog.h"
#include "platform/key_store.h"
#include "platform/message_box.h"
#include "setup/install_description.h"

namespace orvane::setup {

enum Language : std::uint8_t { ENGLISH = 0, FRENCH = 1, GERMAN = 2 };
inline constexpr int kLanguages = 3;

// The answers of a box, as the original system numbers them.
enum BoxAnswer : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
enum class BoxButtons : std::uint8_t { Ok, OkCancel, YesNo };

struct Box {
    std::string caption;
    std::string text;
    platform::MessageIcon icon = platform::MessageIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
};

// The environment variable that answers boxes where none can be shown (or
// while it is set): "yes", "no", "ok" or "cancel".
inline constexpr std::string_view kBoxSetting = "ORVANE_SETUP_ANSWER";

// A box through the platform's: its answer.
int show_box(const Box& b);

struct SetupServices {
    std::function<int(const Box&)> box = show_box;
    std::function<host::WaveProbe()> wave_probe;
    std::function<std::uint64_t()> physical_memory;
    // The CD class '1' .. '4' (as a number 1 .. 4).
    std::function<int()> measure_cd_speed;
    // 1: the 3dfx build works; 2: it does not.
    std::function<int()> probe_3dfx;
    // Ends the process; a test's stand-in throws instead.
    std::function<void(int)> exit;
};

struct SetupProgram {
    Language language = ENGLISH;
    // Setup's own directory, and its current one: kept as paths, the
    // process's own current directory is never changed.
    std::filesystem::path own_dir;
    std::filesystem::path current;
    bool from_cd = true;
    InstallDescription desc;
    bool play = false;
    bool install_request = false;
    bool uninstall_request = false;

    platform::KeyStore keys{platform::KeyStore::default_path()};
    platform::DialogView* view = nullptr;
    SetupServices services;

    // The services as the machine gives them, for those not set.
    void fill_services();
};

// The language of a user language identifier: German and French by their
// primary language, English for any other.
Language detect_language(std::uint16_t language_id);

// The environment variable that names a file of dialog acts: while it is
// set, the dialogs play them instead of opening a window (runs without
// anybody at the keyboard, and tests).
inline constexpr std::string_view kScriptSetting = "ORVANE_SETUP_SCRIPT";

// The App Paths key of a program.
std::string app_paths_key(std::string_view program);

// The numbered messages: kind 0 the warning (information icon), answers 0;
// kind 1 the fatal box (error icon), then the process ends with code 1.
int show_setup_message(SetupProgram& s, int n, int kind);
std::string_view setup_message_text(Language l, int n);
std::string_view setup_message_caption(Language l, int kind);

}  // namespace orvane::setup
