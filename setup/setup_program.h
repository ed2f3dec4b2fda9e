// The setup program's state, shared by its dialogs, its installer and its
// start-up, with the services it reaches the machine through. Each service
// is a function, so that a test puts a stand-in in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// What the installer needs to know of the disk a path lies on: that of its
// nearest existing ancestor.
enum class DriveKind : std::uint8_t { None, Fixed, Cdrom, Remote, Ram };
struct DriveInfo {
    DriveKind kind = DriveKind::None;  // None: not absolute, or nothing of it exists
    std::uint64_t free = 0;            // bytes free for the user
    std::uint64_t device = 0;          // tells one disk from another
};
DriveInfo drive_of(const std::filesystem::path& p);

// The DirectX set-up library of the original system has no equivalent:
// the version it reports is one the game accepts, and its set-up installs
// nothing and succeeds.
inline constexpr std::int64_t kDirectXVersion = 0x00040006;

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
    std::function<DriveInfo(const std::filesystem::path&)> drive;
    // DirectXSetupGetVersion: the version, or -1 when it cannot be asked.
    std::function<std::int64_t()> directx_version;
    // DirectXSetupA: 0 success, 1 success but a restart is needed, other
    // failure.
    std::function<int()> directx_setup;
    // Told after each file the installer has copied (a test's fault seam).
    std::function<void(std::size_t copied)> copied;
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
    bool directx_ready = true;
    bool restart_needed = false;
    bool flag_a = false;

    platform::KeyStore keys{platform::KeyStore::default_path()};
    // The view the dialogs are shown in; when none is set, `make_view`
    // makes one at the first dialog.
    platform::DialogView* view = nullptr;
    std::function<std::unique_ptr<platform::DialogView>()> make_view;
    SetupServices services;

    SetupProgram() = default;
    SetupProgram(const SetupProgram&) = delete;
    SetupProgram& operator=(const SetupProgram&) = delete;
    ~SetupProgram();

    // The services as the machine gives them, for those not set.
    void fill_services();
    // The dialogs' view; none when it cannot be had.
    platform::DialogView* dialog_view();
    // The hold of "OrvaneSetup" while this setup runs (-1: none).
    int setup_lock = -1;

private:
    std::unique_ptr<platform::DialogView> owned_view_;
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
