/*
 * Prepares, shows and drives the SETUP dialog, whose choices are written to the game's record on
 * Save. `run_setup_dialog` settles the game directory and the starting values, fills a control
 * table from them, then feeds one event at a time to the procedure until `ended` is set. The table
 * holds what is shown and `choices` what will be saved, so each handler must change both. The
 * outcome goes back through the flags in `SetupProgram`. Its `current` directory is settled during
 * preparation, before the record is read, and Save writes to that same directory.
 */
#include "setup/setup_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "host/dos.h"
#include "setup/install_description.h"

namespace orvane::setup {

namespace fs = std::filesystem;
namespace R = SetupRecord;
using platform::Control;
using platform::ControlKind;
using platform::DialogEvent;
using platform::DialogTable;

namespace {

// Columns follow `Language` and rows the slot numbers used by `setup_text`; `kSlotControl` must
// keep the same row order.
constexpr std::array<std::array<std::string_view, kLanguages>, 11> kSlots = {{
    {"Save setup", "Enregistrer la configuration", "Einstellungen speichern"},
    {"Setup saved", "Configuration enregistrée", "Einstellungen speichern"},
    {"Keyboard", "Clavier", "Tastatur"},
    {"Sound", "Son", "Musik"},
    {"Play", "Jouer", "Spielen"},
    {"Quit", "Quitter", "Ende"},
    {"Sound Off", "Pas de son", "Sound Off"},
    {"Memory :", "Mémoire:", "Memory :"},
    {"Install", "Installer", "Installieren"},
    {"Uninstall", "Désinstaller", "Deinstallieren"},
    {"Hardware acceleration", "Accélération matérielle", "Hardware acceleration"},
}};
// The control each slot goes to, in slot order (slot 1 is Save's other text).
constexpr std::array<int, 11> kSlotControl = {ID_SAVE, ID_SAVE, ID_KEYBOARD_BOX, ID_SOUND_BOX, ID_PLAY, ID_QUIT,
                                              ID_SOUND_OFF, ID_MEMORY, ID_INSTALL, ID_UNINSTALL, ID_3D_BOX};

constexpr std::array<std::string_view, kLanguages> kUnit = {" Kbytes", " Koctets", " Kbytes"};

// The error texts are shown when setup does not run from the CD, the questions when it does.
struct RequestTexts {
    std::string_view caption, install_error, install_question, uninstall_error, uninstall_question;
};
constexpr std::string_view kInstallError =
    "To install the game, quit this program, and relaunch '_setup.exe' from the original CD of the game";
constexpr std::string_view kUninstallError =
    "To uninstall the game, quit this program, and relaunch '_setup.exe' from the original CD of the game";
constexpr std::array<RequestTexts, kLanguages> kRequests = {{
    {"WARNING", kInstallError, "Do you to want to install the game?", kUninstallError,
     "Are you sure to want to uninstall the game?"},
    {"ATTENTION",
     "Pour installer le jeu, quittez ce programme, puis relancez '_setup.exe' depuis le CD original du jeu",
     "Voulez-vous installer le jeu?",
     "Pour désinstaller le jeu, quittez ce programme, puis relancez '_setup.exe' depuis le CD original du jeu",
     "Etes-vous certain de vouloir désinstaller le jeu?"},
    {"VORSICHT", kInstallError, "Vollen Sie das Programm installieren?", kUninstallError,
     "Vollen Sie das Programm deinstallieren?"},
}};

// In class order: the opening indexes this with the class character minus `CD_2X`, and a click
// turns the control's offset back into the class.
constexpr std::array<int, 4> kCdButtons = {ID_CD_2X, ID_CD_4X, ID_CD_8X, ID_CD_16X};
// Runs parallel to `kKeyValues`, and is also indexed by the language to find a first run's
// keyboard, so its order ties both together.
constexpr std::array<int, 3> kKeyButtons = {ID_QWERTY, ID_AZERTY, ID_QWERTZ};
constexpr std::array<int, 2> kSoundButtons = {ID_STEREO, ID_SOUND_OFF};
constexpr std::array<char, 3> kKeyValues = {R::KEYS_QWERTY, R::KEYS_AZERTY, R::KEYS_QWERTZ};

Control control(int id, ControlKind kind, std::string text, int x, int y, int w, int h) {
    return platform::make_control(id, kind, std::move(text), x, y, w, h);
}

// The table is the resource's: every control named here is in it.
Control& at(DialogTable& t, int id) { return t.at(id); }

// Sets every button of the group, so the old choice is cleared in the same pass; an id outside the
// group would leave none checked.
void check_one(DialogTable& t, std::span<const int> group, int id) {
    for (const int g : group) at(t, g).checked = g == id;
}

// Whether a file can be made in the directory: a CD cannot.
bool writable(const fs::path& dir) {
    const fs::path p = dir / "test.w";
    // With `O_NOFOLLOW` a symbolic link by this name makes the open fail, and the directory then
    // counts as one that takes no file.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(p.c_str());
    return true;
}

// Checks the names only, without touching the disk; whether the directory exists is left to the
// caller.
bool plain_absolute(const fs::path& p) {
    if (!p.is_absolute()) return false;
    for (const fs::path& part : p)
        if (part == "." || part == "..") return false;
    return true;
}

// Marks the choices as unsaved. Play is left as it was: still disabled on a first run, still
// enabled when a record was already there.
void save_changed(DialogTable& t, Language l) {
    at(t, ID_SAVE).text = std::string(setup_text(l, 0));
    at(t, ID_SAVE).enabled = true;
}

}  // namespace

// An unknown slot gives an empty text, but the language is not checked and must be a valid column.
std::string_view setup_text(Language l, int slot) {
    if (slot < 0 || slot >= static_cast<int>(kSlots.size())) return {};
    return kSlots[static_cast<std::size_t>(slot)][l];
}

std::optional<fs::path> app_paths_directory(const platform::KeyTree& keys, std::string_view program) {
    const std::optional<std::string> value = keys.query_value(app_paths_key(program), "");
    if (!value) return std::nullopt;
    const std::size_t slash = value->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // "/opt/game/prog.exe" gives "/opt/game"; for "/prog.exe" the cut would leave nothing, so the
    // root is named outright.
    const fs::path dir = slash == 0 ? fs::path("/") : fs::path(value->substr(0, slash));
    std::error_code ec;
    // With `ec` a failing lookup throws nothing and simply counts as no directory.
    if (!plain_absolute(dir) || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

// The order matters: directory, record, wave probe, then first-run defaults, since each step uses
// or overrides what the one before it left.
SetupStart prepare_setup_dialog(SetupProgram& s) {
    s.fill_services();
    // From the CD (or any medium that takes no file), the game directory is
    // the one the installation recorded.
    if (s.from_cd || !writable(s.current)) {
        if (std::optional<InstallFile> f = open_install_description(s.current.string())) {
            s.desc = read_install_description(*f);
            // Only a message: the lookup of the recorded directory goes on afterwards.
            if (!install_names_are_keys(s.desc)) show_setup_message(s, 1, 1);
            if (const std::optional<platform::KeyTree> keys = s.keys.read())
                if (const std::optional<fs::path> dir = app_paths_directory(*keys, s.desc.program)) s.current = *dir;
        }
    }

    SetupStart st;
    host::FileService files;
    files.set_game_dir(s.current);
    // A missing file and one that `read_record` rejects end alike, with no record, and so as a
    // first run.
    if (const std::optional<std::string> file = host::read_setup_file(files)) st.record = read_record(*file);
    if (st.record) {
        st.param.sound = st.record->sound == R::SOUND_OFF ? ID_SOUND_OFF : ID_STEREO;
        // A keyboard character that matches none leaves the parameter at 0, and no layout is
        // checked.
        for (std::size_t i = 0; i < kKeyValues.size(); ++i)
            if (st.record->keyboard == kKeyValues[i]) st.param.keyboard = static_cast<std::uint8_t>(kKeyButtons[i]);
        // Bit 7 stays clear here, which is what tells the opening that this is not a first run.
        st.param.flags = st.record->gamepad ? 0x01 : 0x00;
        st.cd_class = st.record->cd_class;
    }

    // Comes after the record so that a machine without wave output overrides a recorded "sound
    // on". Only `ID_SOUND_OFF` in `stereo_off` disables the stereo button.
    switch (s.services.wave_probe()) {
        case host::WaveProbe::None:
            st.param.sound = ID_SOUND_OFF;
            st.param.stereo_off = ID_SOUND_OFF;
            break;
        case host::WaveProbe::Mono8:
            st.param.stereo_off = 0;
            break;
        case host::WaveProbe::Stereo16:
            st.param.stereo_off = ID_STEREO;
            break;
    }

    // The sound default is the probe's result, so this must follow the switch. After `Mono8` it is
    // 0: neither sound button is checked, yet the opening still sets the choice to on.
    if (!st.record) {
        st.param.sound = st.param.stereo_off;
        st.param.keyboard = static_cast<std::uint8_t>(kKeyButtons[s.language]);
        // A speed of 4 becomes '4'; a character outside the known classes is replaced by 8X when
        // the dialog opens.
        st.cd_class = static_cast<char>('0' + s.services.measure_cd_speed());
        // 0xF1 has bit 7 set for the first run, and its low bits, 0x71, are not 0, so the gamepad
        // starts on.
        st.param.flags = 0xF1;
    }
    return st;
}

// The opening looks its controls up by id and replaces the texts held in slots, so a control
// removed here would break those lookups.
DialogTable setup_dialog_resource() {
    DialogTable t;
    t.title = "Orvane Setup : ";
    t.controls = {
        control(ID_LOGO, ControlKind::Picture, "", 8, 8, 100, 58),
        control(ID_INSTALL, ControlKind::PushButton, "Install", 8, 74, 48, 14),
        control(ID_UNINSTALL, ControlKind::PushButton, "Uninstall", 60, 74, 48, 14),
        control(ID_KEYBOARD_BOX, ControlKind::GroupBox, "Keyboard", 116, 4, 76, 62),
        control(ID_QWERTY, ControlKind::RadioButton, "QWERTY", 124, 16, 62, 12),
        control(ID_AZERTY, ControlKind::RadioButton, "AZERTY", 124, 30, 62, 12),
        control(ID_QWERTZ, ControlKind::RadioButton, "QWERTZU", 124, 44, 62, 12),
        control(ID_SOUND_BOX, ControlKind::GroupBox, "Sound", 198, 4, 84, 62),
        control(ID_STEREO, ControlKind::RadioButton, "16 bits stereo", 204, 16, 74, 12),
        control(ID_SOUND_OFF, ControlKind::RadioButton, "Sound Off", 204, 30, 74, 12),
        control(ID_GAMEPAD, ControlKind::CheckBox, "Gamepad", 204, 48, 74, 12),
        control(ID_CD_BOX, ControlKind::GroupBox, "CD", 288, 4, 64, 62),
        control(ID_CD_2X, ControlKind::RadioButton, " 2X", 296, 14, 50, 11),
        control(ID_CD_4X, ControlKind::RadioButton, " 4X", 296, 26, 50, 11),
        control(ID_CD_8X, ControlKind::RadioButton, " 8X", 296, 38, 50, 11),
        control(ID_CD_16X, ControlKind::RadioButton, "16X", 296, 50, 50, 11),
        control(ID_3D_BOX, ControlKind::GroupBox, "3D", 116, 72, 166, 36),
        control(ID_RENDERER, ControlKind::DropList, "", 124, 86, 150, 14),
        control(ID_MEMORY_BOX, ControlKind::GroupBox, "", 288, 72, 64, 36),
        control(ID_MEMORY, ControlKind::Static, "", 292, 86, 58, 12),
        control(ID_PLAY, ControlKind::PushButton, "Play", 8, 148, 100, 26),
        control(ID_SAVE, ControlKind::PushButton, "Save setup", 124, 148, 112, 26),
        control(ID_QUIT, ControlKind::PushButton, "Quit", 252, 148, 100, 26),
    };
    t.default_id = ID_PLAY;
    t.focus = ID_PLAY;
    return t;
}

void setup_dialog_open(SetupProgram& s, SetupDialog& d, const SetupStart& start) {
    s.fill_services();
    DialogTable& t = d.table;
    t = setup_dialog_resource();
    const Language l = s.language;
    set_dialog_title(t, "Orvane Setup : ", s.desc);

    const bool first = start.param.first_run();
    // The whole record is copied first; the parameter's values are then laid over it.
    if (start.record) d.choices = *start.record;
    Control& list = at(t, ID_RENDERER);
    for (std::size_t i = 0; i < kOfferedRows; ++i) list.items.emplace_back(kAcceleratorChoice[i].name[l]);
    if (first) {
        const int row = s.services.probe_3dfx();
        // Row 1 is Glide and row 2 the software renderer; a first run never preselects row 0,
        // DirectX 3D.
        d.choices.renderer_row = static_cast<std::uint8_t>(row == 1 ? 1 : 2);
    }
    list.selected = d.choices.renderer_row;

    // Nothing has been saved for the game to read yet, so Play waits for a successful Save.
    if (first) {
        at(t, ID_PLAY).enabled = false;
        set_default_button(t, ID_SAVE);
    }

    // Set before the tests so that a parameter of 0, with no button checked, still means sound on.
    d.choices.sound = R::SOUND_ON;
    if (start.param.sound == ID_STEREO) {
        check_one(t, kSoundButtons, ID_STEREO);
    } else if (start.param.sound == ID_SOUND_OFF) {
        check_one(t, kSoundButtons, ID_SOUND_OFF);
        d.choices.sound = R::SOUND_OFF;
    }
    if (start.param.stereo_off == ID_SOUND_OFF) at(t, ID_STEREO).enabled = false;
    d.choices.gamepad = start.param.gamepad();
    at(t, ID_GAMEPAD).checked = d.choices.gamepad;
    for (std::size_t i = 0; i < kKeyButtons.size(); ++i)
        if (start.param.keyboard == kKeyButtons[i]) {
            check_one(t, kKeyButtons, kKeyButtons[i]);
            d.choices.keyboard = kKeyValues[i];
        }

    // The fallback to 8X also keeps the index into `kCdButtons` below from going under 0.
    d.choices.cd_class = start.cd_class >= R::CD_2X && start.cd_class <= R::CD_16X ? start.cd_class : R::CD_8X;
    check_one(t, kCdButtons, kCdButtons[static_cast<std::size_t>(d.choices.cd_class - R::CD_2X)]);

    // Slot 1 is skipped because it shares the Save button with slot 0 and would overwrite "Save
    // setup".
    for (std::size_t slot = 0; slot < kSlots.size(); ++slot)
        if (slot != 1) at(t, kSlotControl[slot]).text = std::string(setup_text(l, static_cast<int>(slot)));
    at(t, ID_MEMORY).text =
        std::to_string(s.services.physical_memory() / 1024) + " " + std::string(kUnit[static_cast<std::size_t>(l)]);
    // The choices come from the record, so there is nothing to save until one of them changes.
    if (!first) {
        at(t, ID_SAVE).text = std::string(setup_text(l, 1));
        at(t, ID_SAVE).enabled = false;
    }
}

void setup_dialog_proc(SetupProgram& s, SetupDialog& d, const DialogEvent& e) {
    s.fill_services();
    DialogTable& t = d.table;
    const Language l = s.language;
    // Unlike Quit, closing leaves `s.play` as it was.
    if (e.kind == DialogEvent::Kind::Close) {
        d.ended = true;
        return;
    }
    if (e.kind == DialogEvent::Kind::Select) {
        // Rejects an index of -1 or past the offered rows, and choosing the same row again does
        // not count as a change.
        if (e.control == ID_RENDERER && e.index >= 0 && e.index < static_cast<int>(kOfferedRows) &&
            e.index != at(t, ID_RENDERER).selected) {
            at(t, ID_RENDERER).selected = e.index;
            d.choices.renderer_row = static_cast<std::uint8_t>(e.index);
            save_changed(t, l);
        }
        return;
    }
    if (e.kind != DialogEvent::Kind::Click) return;
    const RequestTexts& rq = kRequests[l];
    switch (e.control) {
        case ID_CD_2X: case ID_CD_4X: case ID_CD_8X: case ID_CD_16X:
            check_one(t, kCdButtons, e.control);
            // For 8X the offset is 104 - 102 = 2, giving `CD_2X` + 2; the ids must stay
            // consecutive, as must the keyboard's.
            d.choices.cd_class = static_cast<char>(R::CD_2X + (e.control - ID_CD_2X));
            save_changed(t, l);
            break;
        case ID_QWERTY: case ID_AZERTY: case ID_QWERTZ:
            check_one(t, kKeyButtons, e.control);
            d.choices.keyboard = kKeyValues[static_cast<std::size_t>(e.control - ID_QWERTY)];
            save_changed(t, l);
            break;
        case ID_STEREO: case ID_SOUND_OFF:
            check_one(t, kSoundButtons, e.control);
            d.choices.sound = e.control == ID_STEREO ? R::SOUND_ON : R::SOUND_OFF;
            save_changed(t, l);
            break;
        case ID_GAMEPAD:
            at(t, ID_GAMEPAD).checked = !at(t, ID_GAMEPAD).checked;
            d.choices.gamepad = at(t, ID_GAMEPAD).checked;
            save_changed(t, l);
            break;
        case ID_SAVE: {
            host::FileService files;
            files.set_game_dir(s.current);
            // Cleared so that a failure that sets no `errno` gets the general text instead of a
            // stale reason.
            errno = 0;
            if (!save_record(files, d.choices)) {
                // The dialog says nothing was saved, and why.
                const int err = errno;
                s.services.box({std::string(rq.caption),
                                (s.current / R::kFile).string() + ": " +
                                    (err != 0 ? std::strerror(err) : "the file cannot be written"),
                                platform::MessageIcon::Error, BoxButtons::Ok});
                // Save stays enabled and the dialog open, so the user can try again.
                break;
            }
            d.saved = true;
            at(t, ID_PLAY).enabled = true;
            // Default and focus move to Play because Save is disabled just below.
            clear_default_button(t, ID_SAVE);
            set_default_button(t, ID_PLAY);
            at(t, ID_SAVE).text = std::string(setup_text(l, 1));
            at(t, ID_SAVE).enabled = false;
            break;
        }
        // Starts from what was last saved: changes not yet saved are not written here.
        case ID_PLAY:
            s.play = true;
            d.ended = true;
            break;
        case ID_QUIT:
            s.play = false;
            d.ended = true;
            break;
        case ID_INSTALL: case ID_UNINSTALL: {
            const bool install = e.control == ID_INSTALL;
            // Away from the CD the user is only told to relaunch, and the dialog goes on.
            if (!s.from_cd) {
                s.services.box({std::string(rq.caption),
                                std::string(install ? rq.install_error : rq.uninstall_error),
                                platform::MessageIcon::Error, BoxButtons::Ok});
                break;
            }
            const int answer = s.services.box({std::string(rq.caption),
                                               std::string(install ? rq.install_question : rq.uninstall_question),
                                               platform::MessageIcon::Question, BoxButtons::YesNo});
            if (answer == IDYES) {
                (install ? s.install_request : s.uninstall_request) = true;
                // The request is only recorded here; any answer but yes keeps the dialog open.
                d.ended = true;
            }
            break;
        }
        default:
            break;
    }
}

bool run_setup_dialog(SetupProgram& s) {
    platform::DialogView* const view = s.dialog_view();
    // Tested before the preparation, so without a view nothing is probed or read.
    if (view == nullptr) return false;
    const SetupStart start = prepare_setup_dialog(s);
    SetupDialog d;
    setup_dialog_open(s, d, start);
    while (!d.ended) {
        const std::optional<DialogEvent> e = view->next(d.table);
        // A view with no further event counts as closed; otherwise the loop would never end.
        setup_dialog_proc(s, d, e ? *e : DialogEvent{DialogEvent::Kind::Close, 0, {}, -1});
    }
    return true;
}

ScreenPlace center_dialog(int left, int top, int right, int bottom, int screen_w, int screen_h) {
    // The corners are inclusive: 0 to 359 is 360 wide, and on a 640-wide screen x is (640 - 360) /
    // 2 = 140. A dialog larger than the screen gets a negative place.
    const int w = right - left + 1, h = bottom - top + 1;
    return {(screen_w - w) / 2, (screen_h - h) / 2};
}

void set_dialog_title(DialogTable& t, std::string_view title, const InstallDescription& d) {
    // Only the leading title is cut, at 40 bytes; the name and version are added whole.
    std::string s(title.substr(0, 40));
    s += d.name;
    s += " V";
    s += d.version;
    t.title = s;
}

void set_default_button(DialogTable& t, int control) {
    t.default_id = control;
    t.focus = control;
}

void clear_default_button(DialogTable& t, int control) {
    // Another control's default is left alone, and the focus is not touched.
    if (t.default_id == control) t.default_id = 0;
}

}  // namespace orvane::setup
