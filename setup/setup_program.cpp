/*
 * Supplies what the rest of setup leans on: message boxes, the default services for reaching the
 * machine, disk and language detection, and the numbered messages in three languages.
 * fill_services puts a real implementation behind each empty service that has a default, so
 * callers go through SetupProgram::services and never care whether a test has replaced one.
 * show_setup_message joins the pieces: it fills the services, picks caption and text by language,
 * shows the box and, for the fatal kind, ends the process.
 */
#include "setup/setup_program.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/system.h"
#include "platform/wave.h"
#include "setup/cd_speed.h"
#include "setup/probe.h"

namespace orvane::setup {

int show_box(const Box& b) {
    std::vector<platform::MessageButton> buttons;
    // There is no default case: a new BoxButtons value needs its own case, or the box gets an
    // empty button list.
    switch (b.buttons) {
        case BoxButtons::Ok:
            buttons = {{IDOK, "OK", true, true}};
            break;
        case BoxButtons::OkCancel:
            buttons = {{IDOK, "OK", true, false}, {IDCANCEL, "Cancel", false, true}};
            break;
        case BoxButtons::YesNo:
            buttons = {{IDYES, "Yes", true, false}, {IDNO, "No", false, true}};
            break;
    }
    return platform::ask_box(kBoxSetting, b.caption, b.text, buttons, b.icon);
}

// 0 is a valid descriptor, so only a negative value means no hold.
SetupProgram::~SetupProgram() {
    if (setup_lock >= 0) ::close(setup_lock);
}

platform::DialogView* SetupProgram::dialog_view() {
    // A view set from outside is used as it is and stays its owner's; only one made here is kept
    // alive by owned_view_. If make_view yields null, the next call tries again.
    if (view == nullptr && make_view) {
        owned_view_ = make_view();
        view = owned_view_.get();
    }
    return view;
}

void SetupProgram::fill_services() {
    if (!services.box) services.box = show_box;
    if (!services.wave_probe)
        services.wave_probe = [] {
            const platform::WaveFormats w = platform::wave_formats();
            if (w.stereo16) return host::WaveProbe::Stereo16;
            if (w.mono8) return host::WaveProbe::Mono8;
            return host::WaveProbe::None;
        };
    if (!services.physical_memory) services.physical_memory = platform::physical_memory;
    // Captures `this`, so own_dir is read when the speed is measured, not now. The pointer holds
    // because SetupProgram cannot be copied.
    if (!services.measure_cd_speed) services.measure_cd_speed = [this] { return measure_cd_speed(own_dir); };
    if (!services.probe_3dfx) services.probe_3dfx = [this] { return probe_3dfx(*this, ProbeSeams{}); };
    if (!services.drive) services.drive = drive_of;
    if (!services.directx_version) services.directx_version = [] { return kDirectXVersion; };
    if (!services.directx_setup) services.directx_setup = [] { return 0; };
    if (!services.exit)
        services.exit = [](int code) {
            // std::exit does not unwind the stack: a SetupProgram held in a local variable is not
            // destroyed on this path.
            std::fflush(nullptr);
            std::exit(code);
        };
}

Language detect_language(std::uint16_t id) {
    // Whole identifiers are compared: 2055 gives GERMAN, 1033 falls through to ENGLISH.
    switch (id) {
        case 1031: case 2055: case 3079: return GERMAN;
        case 1036: case 2060: case 3084: case 4108: return FRENCH;
        default: return ENGLISH;
    }
}

DriveInfo drive_of(const std::filesystem::path& p) {
    DriveInfo d;
    if (!p.is_absolute()) return d;
    std::filesystem::path at = p.lexically_normal();
    struct stat st {};
    // Climbs until something exists: for /mnt/new/game with only /mnt present, two steps up end at
    // /mnt. The root check stops the loop, since the root is its own parent.
    while (::stat(at.c_str(), &st) != 0) {
        if (at == at.root_path()) return d;
        at = at.parent_path();
    }
    struct statfs fs {};
    struct statvfs vfs {};
    if (::statfs(at.c_str(), &fs) != 0 || ::statvfs(at.c_str(), &vfs) != 0) return d;
    d.device = st.st_dev;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // give 4096000 bytes. Widening first keeps the product from overflowing.
    d.free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x9660: case 0x15013346:  // ISO 9660, UDF
            d.kind = DriveKind::Cdrom;
            break;
        case 0x6969: case 0xFF534D42: case 0xFE534D42: case 0x517B:  // NFS, CIFS, SMB2, SMB
            d.kind = DriveKind::Remote;
            break;
        case 0x01021994: case 0x858458F6:  // tmpfs, ramfs
            d.kind = DriveKind::Ram;
            break;
        // A file system not listed above counts as a hard disk.
        default:
            d.kind = DriveKind::Fixed;
            break;
    }
    return d;
}

std::string app_paths_key(std::string_view program) {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(program);
}

namespace {

// Texts 1 to 5; German shows the English ones.
constexpr std::array<std::array<std::string_view, 5>, 2> kMessages = {{
    {"The installation description file could not be opened.", "The hard disk specified does not exist.",
     "The game must be installed on a hard disk.", "Not enough space on the hard disk.",
     "Use: setup /u /d<name of CD-ROM drive>  For example: setup /u /dD:"},
    {"Le fichier descriptif d'installation n'a pu être ouvert.", "Le disque dur spécifié n'existe pas.",
     "Le jeu doit être installé sur un disque dur.", "Pas assez de place sur le disque dur.",
     "Usage: setup /u /d<nom du lecteur du CD-ROM> Exemple: setup /u /dD:"},
}};

constexpr std::array<std::array<std::string_view, 2>, kLanguages> kCaptions = {{
    {"WARNING", "FATAL ERROR"},
    {"ATTENTION", "ERREUR FATALE"},
    {"VORSICHT", "SCHWERER FEHLER"},
}};

}  // namespace

std::string_view setup_message_text(Language l, int n) {
    // Messages count from 1, the array from 0: n = 3 in French reads row 1, column 2. Any other
    // number gives an empty text.
    if (n < 1 || n > 5) return {};
    return kMessages[l == FRENCH ? 1 : 0][static_cast<std::size_t>(n - 1)];
}

std::string_view setup_message_caption(Language l, int kind) {
    return kCaptions[static_cast<std::size_t>(l)][kind == 1 ? 1 : 0];
}

int show_setup_message(SetupProgram& s, int n, int kind) {
    s.fill_services();
    Box b{std::string(setup_message_caption(s.language, kind)), std::string(setup_message_text(s.language, n)),
          kind == 1 ? platform::MessageIcon::Error : platform::MessageIcon::Information, BoxButtons::Ok};
    s.services.box(b);
    // Does not return with the default service, so the 0 below answers the warning kind.
    if (kind == 1) s.services.exit(1);
    return 0;
}

}  // namespace orvane::setup
