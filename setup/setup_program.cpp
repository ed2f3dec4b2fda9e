#include "setup/setup_program.h"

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
    if (!services.measure_cd_speed) services.measure_cd_speed = [this] { return measure_cd_speed(own_dir); };
    if (!services.probe_3dfx) services.probe_3dfx = [this] { return probe_3dfx(*this, ProbeSeams{}); };
    if (!services.exit)
        services.exit = [](int code) {
            std::fflush(nullptr);
            std::exit(code);
        };
}

Language detect_language(std::uint16_t id) {
    switch (id) {
        case 1031: case 2055: case 3079: return GERMAN;
        case 1036: case 2060: case 3084: case 4108: return FRENCH;
        default: return ENGLISH;
    }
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
    if (kind == 1) s.services.exit(1);
    return 0;
}

}  // namespace orvane::setup
