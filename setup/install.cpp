/*
 * Installs the game from the setup's current directory into one the user picks, and registers it
 * in the key tree. install_or_configure is the way in: it reads the description and, when an
 * installation is due, fills an Installer with each type's file list and size before the dialog
 * runs. Events go through install_dialog_proc, which changes the control table and calls
 * install_game for the install button. The dialog runs while in.result is negative; 0 leads on to
 * the setup dialog, 1 means the user gave up.
 */
#include "setup/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "host/dos.h"
#include "setup/install_description.h"
#include "setup/setup_dialog.h"

namespace orvane::setup {

namespace fs = std::filesystem;
using platform::Control;
using platform::ControlKind;
using platform::DialogEvent;
using platform::DialogTable;

namespace {

// kBase is part of every required size on top of the files, and the progress counts it as done
// once the DirectX step is over. kStep is the progress given to a step that copies nothing.
constexpr std::uint64_t kBase = 5000000, kStep = 100000;
// "_start.cdp" is read back in 256 bytes, its zero included.
constexpr std::size_t kCdPathMax = 256;

struct InstallTexts {
    int control;
    std::array<std::string_view, kLanguages> text;
};
// The columns are indexed by Language. install_dialog_open writes every row into the table, so
// each id here needs a control in install_dialog_resource.
constexpr std::array<InstallTexts, 12> kTexts = {{
    {ID_DIR_BOX, {"Choose install directory", "Choisissez le répertoire d'installation",
                  "Waehlen Sie das Installationsverzeichnis"}},
    {ID_TYPE_BOX, {"Choose install type", "Choisissez le type d'installation", "Waehlen Sie den Installationsmodus"}},
    {ID_MINI, {"Mini:", "Mini :", "Mini :"}},
    {ID_STANDARD, {"Standard:", "Standard:", "Standard:"}},
    {ID_MAXI, {"Maxi:", "Maxi :", "Maxi :"}},
    {ID_MINI_TEXT, {"Copy only the minimum set of files to your harddisk.\nFree space required : ",
                    "Copie le minimum de fichiers sur le disque dur.\nEspace libre requis : ",
                    "Schreibt ein Minimum an Dateien auf die Festplatte.\nNotwendiger freier Speicherplatz : "}},
    {ID_STANDARD_TEXT,
     {"Copy some files to the harddisk. This is the recommended configuration.\nFree space required : ",
      "Copie quelques fichiers sur le disque dur. Configuration recommandée.\nEspace libre requis : ",
      "Schreibt einige Dateien auf die Festplatte. Empfohlene Konfiguration.\nNotwendiger freier Speicherplatz : "}},
    {ID_MAXI_TEXT,
     {"Copy all files to the harddisk, to speed up disk accesses during the game.\nFree space required : ",
      "Copie tous les fichiers sur le disque dur pour accélérer le déroulement du jeu.\nEspace libre requis : ",
      "Schreibt alle Dateien auf die Festplatte, um den Spielablauf zu beschleunigen.\nNotwendiger freier "
      "Speicherplatz : "}},
    {ID_DO_INSTALL, {"Install", "Installer", "Installieren"}},
    {ID_DIRECTX, {"Install DirectX", "Installer DirectX", "DirectX installieren"}},
    {ID_FREE, {"Free space : ", "Espace libre : ", "Speicherplatz : "}},
    {ID_CANCEL, {"Cancel", "Annuler", "Abbrechen"}},
}};

constexpr std::array<std::string_view, kLanguages> kUnit = {" Kbytes", " Koctets", " Kbytes"};
constexpr std::array<std::string_view, kLanguages> kWarning = {"WARNING", "ATTENTION", "VORSICHT"};
constexpr std::array<std::string_view, kLanguages> kExists = {
    "The specified directory already exists. Continue to install?",
    "Le répertoire spécifié existe déjà. Installer quand même?",
    "Das angegebene Verzeichnis existiert bereits. Dennoch installieren?"};
constexpr std::string_view kNoDirectXEn =
    "Impossible to install DirectX : the drivers are not present in the CD or in the directory from which you are "
    "installing this program. Continue intallation?";
constexpr std::string_view kNoDirectXFr =
    "Impossible d'installer DirectX : les drivers ne sont pas présents sur le CD ou le repertoire depuis lequel vous "
    "installez ce programme. Continuer l'installation?";
constexpr std::array<std::string_view, kLanguages> kSourceTooLong = {
    "The installation's source directory is too long for the game (at most 255 characters): ",
    "Le répertoire source de l'installation est trop long pour le jeu (255 caractères au plus) : ",
    "The installation's source directory is too long for the game (at most 255 characters): "};

// These three arrays run in the order of InstallType: one index means the same type in each of
// them and in the Installer's lists and sizes.
constexpr std::array<int, 3> kTypeButtons = {ID_MINI, ID_STANDARD, ID_MAXI};
constexpr std::array<int, 3> kTypeTexts = {ID_MINI_TEXT, ID_STANDARD_TEXT, ID_MAXI_TEXT};
constexpr std::array<std::string_view, 3> kListTags = {InstallTag::MINI, InstallTag::NORM, InstallTag::MAXI};

Control control(int id, ControlKind kind, std::string text, int x, int y, int w, int h) {
    return platform::make_control(id, kind, std::move(text), x, y, w, h);
}

// The table is the resource's: every control named here is in it.
Control& at(DialogTable& t, int id) { return t.at(id); }

std::string text_of(Language l, int control) {
    for (const InstallTexts& t : kTexts)
        if (t.control == control) return std::string(t.text[l]);
    return {};
}

// Only ASCII letters are folded; the bytes of accented letters stay as they are, whatever the
// locale.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches a whole name without regard to ASCII case. A '*' tries every tail of the name, the empty
// one included, and '?' takes exactly one byte. For "*.dat" and "A.DAT" the tail "A.DAT" fails at
// its first letter, then ".DAT" matches to the end.
bool match_from(std::string_view p, std::string_view n) {
    while (!p.empty()) {
        if (p[0] == '*') {
            p.remove_prefix(1);
            for (std::size_t i = 0; i <= n.size(); ++i)
                if (match_from(p, n.substr(i))) return true;
            return false;
        }
        if (n.empty() || (p[0] != '?' && fold(p[0]) != fold(n[0]))) return false;
        p.remove_prefix(1);
        n.remove_prefix(1);
    }
    return n.empty();
}

// The regular files of a directory, by name.
std::vector<std::string> regular_files(const fs::path& dir) {
    // The type is asked without following links, so a link to a file is left out. A directory that
    // cannot be opened gives an empty list.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::regular) names.push_back(it->path().filename().string());
    // A directory lists its names in no particular order; sorting makes the copy order the same on
    // each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string folded(std::string s) {
    for (char& c : s) c = fold(c);
    return s;
}

// Every name in a directory.
std::vector<std::string> directory_names(const fs::path& dir) {
    // Links and directories are listed too, unlike in regular_files, since any of them may hold a
    // name in the target.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(p, ec);
    // A file whose size cannot be read adds nothing to a sum instead of stopping it.
    return ec ? 0 : n;
}

// The directory of the dialog's box as a path: blanks kept, trailing
// slashes dropped.
fs::path directory_of(const std::string& text) {
    // "/games/orvane//" becomes "/games/orvane"; the size test keeps a lone "/" whole.
    std::string t = text;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return fs::path(t);
}

// A file named relative to an open directory (AT_FDCWD: the name is a
// path of its own).
struct Place {
    int dir;
    std::string name;
};

// Copies a file into the game directory: written under a name of its own
// there and renamed over the target, so that a link in the target's place
// is replaced and never written through, and a copy cut short leaves the
// old file. Owner-writable, with the source's execute bits. Its size in
// `size`, the reason of a failure in `err`.
bool copy_one(const Place& from, const Place& to, std::uint64_t* size, int* err) {
    const int in = ::openat(from.dir, from.name.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *err = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = errno != 0 ? errno : EINVAL;
        ::close(in);
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    // The temporary name goes into the target's own directory, because a rename cannot cross file
    // systems. "data/a.dat" splits into "data/" and "a.dat", and the first try of process 1234 is
    // "data/.a.dat.1234.0~".
    const std::size_t slash = to.name.rfind('/');
    const std::string head = slash == std::string::npos ? std::string() : to.name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? to.name : to.name.substr(slash + 1);
    // The new file takes the user's file mask as any new file does; only a
    // mask that would leave it read-only costs a change of mode.
    const mode_t mode = (st.st_mode & 0777) | S_IWUSR | S_IRUSR;
    // The mask can only be read by setting it, so it is set and put back at once. This happens on
    // the first copy alone; a later change of the mask is not seen.
    static const mode_t mask = [] {
        const mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    std::string tmp;
    int out = -1;
    // O_EXCL refuses a name that is already taken, a link included, and the next number is tried,
    // up to 100 times. Any other error ends the search at once.
    for (unsigned n = 0; out < 0 && n < 100; ++n) {
        tmp = head + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(n) + "~";
        out = ::openat(to.dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        *err = errno;
        ::close(in);
        return false;
    }
    bool ok = true;
    off_t left = st.st_size;
    while (ok && left > 0) {
        // With null offsets the call moves both descriptors' own positions. It may copy less than
        // asked, so the loop goes on with the rest, and the plain reads below can take over from
        // wherever the ranges stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;  // the source got shorter
        // A file system that cannot copy ranges: plain reads and writes.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            char buf[1 << 16];
            for (;;) {
                const ssize_t r = ::read(in, buf, sizeof buf);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    ok = false;
                    *err = errno;
                }
                if (r <= 0) break;
                // A write may take only part of the block; the next one starts after the bytes
                // already written.
                for (ssize_t done = 0; ok && done < r;) {
                    const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(r - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        ok = false;
                        *err = w < 0 ? errno : EIO;
                    } else {
                        done += w;
                    }
                }
            }
            break;
        }
        ok = false;
        *err = errno;
    }
    // Needed only when the mask took an owner bit away. With mask 0222 and mode 0644 the file was
    // created as 0444; 0644 without the mask's 022 is 0644, so the owner can write again while
    // group and others still obey the mask.
    if (ok && (mask & 0700 & mode) != 0 && ::fchmod(out, mode & ~(mask & 077)) != 0) {
        ok = false;
        *err = errno;
    }
    // Some file systems report a failed write only at the close, so its result counts before the
    // rename puts the new file in place.
    if (::close(out) != 0 && ok) {
        ok = false;
        *err = errno;
    }
    ::close(in);
    if (ok && ::renameat(to.dir, tmp.c_str(), to.dir, to.name.c_str()) != 0) {
        ok = false;
        *err = errno;
    }
    // After a successful rename the temporary name is gone, so only a failure has something to
    // remove.
    if (!ok) ::unlinkat(to.dir, tmp.c_str(), 0);
    return ok;
}

}  // namespace

std::string uninstall_key(std::string_view name) { return std::string(kUninstallKey) + "\\" + std::string(name); }

// install_game creates this key and is_installed looks for it. The version is part of it, so
// another version of the same game does not count as installed.
std::string version_key(const InstallDescription& d) {
    return std::string(kMakerKey) + "\\" + d.name + "\\" + d.version;
}

bool pattern_matches(std::string_view pattern, std::string_view name) {
    // As in DOS, "*.*" means every file, including names without a dot, which match_from would
    // refuse.
    if (pattern == "*.*") return true;
    return match_from(pattern, name);
}

bool is_installed(const SetupProgram& s) {
    const std::optional<platform::KeyTree> t = s.keys.read();
    // A key tree that cannot be read counts as not installed.
    return t && t->open_key(version_key(s.desc));
}

// Adds the sizes of a list's files to kBase: files of 1,000,000 bytes require 6,000,000. An entry
// that is not found adds nothing here; install_game reports it when it comes to copy it.
std::uint64_t required_size(const fs::path& source, const std::vector<std::string>& entries) {
    std::uint64_t total = kBase;
    for (std::string e : entries) {
        // The star is tested before the trailing '?', here as in install_game, so in a pattern a
        // final '?' stays a wildcard.
        if (e.starts_with('*')) {
            for (const std::string& n : regular_files(source))
                if (pattern_matches(e, n)) total += size_of(source / n);
            continue;
        }
        // On a plain entry the '?' is a mark, not part of the name: the file is copied only where
        // the target has none. Its size counts in full all the same.
        if (e.ends_with('?')) e.pop_back();
        if (const std::optional<fs::path> p = host::FileService::resolve(source, e, true)) total += size_of(*p);
    }
    return total;
}

// Lays out the controls without their language: the empty captions and the directory are filled in
// by install_dialog_open, and the bar starts with no width.
DialogTable install_dialog_resource() {
    DialogTable t;
    t.title = "Orvane Install : ";
    t.controls = {
        control(ID_INSTALL_LOGO, ControlKind::Picture, "", 8, 8, 88, 50),
        control(ID_DIR_BOX, ControlKind::GroupBox, "", 104, 4, 248, 32),
        control(ID_DIRECTORY, ControlKind::ComboEdit, "C:\\", 112, 17, 232, 13),
        control(ID_TYPE_BOX, ControlKind::GroupBox, "", 104, 40, 248, 80),
        control(ID_MINI, ControlKind::RadioButton, "", 112, 52, 46, 12),
        control(ID_STANDARD, ControlKind::RadioButton, "", 112, 76, 46, 12),
        control(ID_MAXI, ControlKind::RadioButton, "", 112, 100, 46, 12),
        control(ID_MINI_TEXT, ControlKind::Static, "", 162, 50, 186, 22),
        control(ID_STANDARD_TEXT, ControlKind::Static, "", 162, 74, 186, 22),
        control(ID_MAXI_TEXT, ControlKind::Static, "", 162, 98, 186, 22),
        control(ID_FREE, ControlKind::Static, "", 8, 64, 90, 20),
        control(ID_DIRECTX, ControlKind::CheckBox, "", 8, 92, 90, 12),
        control(ID_PROGRESS_BOX, ControlKind::GroupBox, "", 8, 122, 344, 28),
        control(ID_PERCENT_0, ControlKind::Static, "0%", 14, 134, 16, 10),
        control(ID_PERCENT_100, ControlKind::Static, "100%", 330, 134, 20, 10),
        control(ID_BAR_FRAME, ControlKind::Frame, "", 34, 134, 292, 10),
        control(ID_BAR, ControlKind::Bar, "", 34, 134, 0, 10),
        control(ID_DO_INSTALL, ControlKind::PushButton, "", 104, 156, 80, 22),
        control(ID_CANCEL, ControlKind::PushButton, "", 196, 156, 80, 22),
        control(ID_S, ControlKind::PushButton, "s", 336, 160, 16, 14),
    };
    t.default_id = ID_DO_INSTALL;
    t.focus = ID_DIRECTORY;
    return t;
}

void show_required_space(SetupProgram& s, Installer& in) {
    const Language l = s.language;
    // The added 1 rounds up: 5,000,000 bytes are 4882.8 Kbytes and show as 4883. The size is
    // appended to a fresh caption from kTexts, so a second call does not append it twice.
    for (std::size_t i = 0; i < 3; ++i)
        at(in.table, kTypeTexts[i]).text = text_of(l, kTypeTexts[i]) + std::to_string(in.required[i] / 1024 + 1) +
                                           " " + std::string(kUnit[l]);
    Control& dir = at(in.table, ID_DIRECTORY);
    dir.text = s.desc.directory;
    dir.items = {s.desc.directory};
}

// Called for every change of the directory box, so it rewrites the text only when the path leads
// to another device. A path without a drive leaves the last figure standing.
void show_free_space(SetupProgram& s, Installer& in) {
    s.fill_services();
    const fs::path dir = directory_of(at(in.table, ID_DIRECTORY).text);
    const DriveInfo d = s.services.drive(dir);
    // shown_any covers the first call, when shown_device holds no device to compare with.
    if (d.kind == DriveKind::None || (in.shown_any && d.device == in.shown_device)) return;
    in.shown_any = true;
    in.shown_device = d.device;
    at(in.table, ID_FREE).text =
        text_of(s.language, ID_FREE) + std::to_string(d.free / 1024) + " " + std::string(kUnit[s.language]);
}

void set_progress(SetupProgram& s, Installer& in, std::int64_t percent) {
    // The count can run past the total, since install_game adds kStep twice to what is done and
    // once to the total; 101 is drawn as 100.
    const std::int64_t p = std::clamp<std::int64_t>(percent, 0, 100);
    const Control& frame = at(in.table, ID_BAR_FRAME);
    Control& bar = at(in.table, ID_BAR);
    // The bar is a share of its frame: at 50 percent, 292 units give 146.
    bar.w = static_cast<int>(frame.w * p / 100);
    bar.h = frame.h;
    // Drawn at once: the work goes on without waiting for the display.
    if (platform::DialogView* const view = s.dialog_view()) view->draw(in.table);
}

// The order matters. The table comes first, then the captions; show_required_space sets the
// directory that show_free_space reads to find the drive.
void install_dialog_open(SetupProgram& s, Installer& in) {
    s.fill_services();
    in.table = install_dialog_resource();
    for (const InstallTexts& t : kTexts) at(in.table, t.control).text = std::string(t.text[s.language]);
    set_dialog_title(in.table, "Orvane Install : ", s.desc);
    show_required_space(s, in);
    in.type = STANDARD;
    for (const int b : kTypeButtons) at(in.table, b).checked = b == ID_STANDARD;
    show_free_space(s, in);
    // The shortcut past the installation, for a setup run from a hard disk.
    at(in.table, ID_S).visible = s.services.drive(s.current).kind == DriveKind::Fixed;
    const std::int64_t version = s.services.directx_version();
    // DirectX is proposed only when its version is known (not negative), older than
    // kDirectXVersion, and the source has a "Directx" directory. This sets the box's first state;
    // the user's choice is read back when the installation starts.
    in.reinstall_directx = version >= 0 && version < kDirectXVersion &&
                           host::FileService::resolve(s.current, "Directx", true).has_value();
    at(in.table, ID_DIRECTX).checked = in.reinstall_directx;
}

// The checks that can refuse the target run before anything on the disk changes, the files come
// next and the keys last. On false the dialog stays open and the user can try again.
bool install_game(SetupProgram& s, Installer& in) {
    s.fill_services();
    const Language l = s.language;
    in.table.wait_cursor = true;
    // Its destructor takes the wait cursor away on every way out of the function.
    struct Arrow {
        DialogTable& t;
        ~Arrow() { t.wait_cursor = false; }
    } arrow{in.table};

    const fs::path game = directory_of(at(in.table, ID_DIRECTORY).text);
    const fs::path source = s.current;
    const DriveInfo drive = s.services.drive(game);
    if (drive.kind == DriveKind::None) {
        show_setup_message(s, 2, 0);
        return false;
    }
    if (drive.kind != DriveKind::Fixed) {
        show_setup_message(s, 3, 0);
        return false;
    }
    const std::uint64_t need = in.required[in.type];
    if (drive.free < need) {
        show_setup_message(s, 4, 0);
        return false;
    }
    // The game could not read a longer one back.
    if (source.string().size() >= kCdPathMax) {
        s.services.box({std::string(kWarning[l]), std::string(kSourceTooLong[l]) + source.string(),
                        platform::MessageIcon::Error, BoxButtons::Ok});
        return false;
    }

    // The count starts one step in, so the bar shows some progress at once: with need at 6,000,000
    // the total is 6,100,000 and the first figure is 1 percent.
    const std::uint64_t total = need + kStep;
    std::uint64_t done = kStep;
    set_progress(s, in, static_cast<std::int64_t>(done * 100 / total));

    std::error_code ec;
    if (fs::exists(game, ec)) {
        if (s.services.box({std::string(kWarning[l]), std::string(kExists[l]), platform::MessageIcon::Question,
                            BoxButtons::YesNo}) != IDYES)
            return false;
    }
    done += kStep;
    fs::create_directories(game, ec);
    // The error of create_directories is not looked at; what counts is whether a directory is
    // there now. This also catches a plain file of that name, which passes the question above.
    if (!fs::is_directory(game, ec)) {
        show_setup_message(s, 2, 0);
        return false;
    }

    if (in.reinstall_directx) {
        // Looked up again because the user may have ticked the box although the dialog did not
        // propose it.
        if (host::FileService::resolve(source, "Directx", true)) {
            const int r = s.services.directx_setup();
            // Both 0 and 1 count as success; 1 also asks for a restart.
            if (r == 0 || r == 1) {
                s.directx_ready = true;
                s.restart_needed = r == 1;
            } else {
                if (s.services.box({"ERROR", "DirectX installation error. Continue?", platform::MessageIcon::Question,
                                    BoxButtons::YesNo}) != IDYES)
                    s.services.exit(0);
                s.directx_ready = false;
            }
        } else {
            if (s.services.box({l == FRENCH ? "ATTENTION" : "STOP",
                                std::string(l == FRENCH ? kNoDirectXFr : kNoDirectXEn),
                                platform::MessageIcon::Question, BoxButtons::YesNo}) != IDYES)
                s.services.exit(0);
            s.directx_ready = false;
        }
    } else {
        // With the box unticked, DirectX is taken as ready and no restart is asked for.
        s.directx_ready = true;
        s.restart_needed = false;
    }
    done += kBase;

    host::FileService files;
    files.set_game_dir(game);
    std::string cdp = source.string();
    // The zero is written as part of the file. A source path of 255 characters, the longest the
    // check above lets through, fills exactly 256 bytes.
    cdp.push_back('\0');
    if (!files.replace_file("_start.cdp", std::span(reinterpret_cast<const std::uint8_t*>(cdp.data()), cdp.size()))) {
        s.services.box({"File Copy ERROR", (game / "_start.cdp").string() + ": " + std::strerror(errno),
                        platform::MessageIcon::Error, BoxButtons::Ok});
        return false;
    }

    // Every entry is copied or reported; any failure leaves the game
    // unregistered, and the dialog open.
    bool all = true;
    std::size_t copied = 0;
    // The game directory's names without case, kept as files come: a
    // match a pattern found in the source is looked up here, not by
    // reading the directory again for every file.
    std::map<std::string, std::string> in_game;
    // Where two names differ only in case, emplace keeps the first one listed.
    for (const std::string& n : directory_names(game)) in_game.emplace(folded(n), n);
    // Opened once, so that pattern matches are copied by plain name relative to the two
    // directories. A failed open leaves -1, which copy_file turns into an error for each file.
    const int source_dir = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int game_dir = ::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct Closer {
        int a, b;
        ~Closer() {
            if (a >= 0) ::close(a);
            if (b >= 0) ::close(b);
        }
    } closer{source_dir, game_dir};
    const auto copy_file = [&](const std::string& name, const Place& from, const Place& to, bool only_new,
                               const char* caption) {
        struct stat st {};
        // Anything in the target's place counts as there, even a link that leads nowhere, because
        // it is not followed. The source's size is still added to the progress, since
        // required_size counted it.
        if (only_new && ::fstatat(to.dir, to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (::fstatat(from.dir, from.name.c_str(), &st, 0) == 0) done += static_cast<std::uint64_t>(st.st_size);
            return;
        }
        int err = 0;
        std::uint64_t size = 0;
        // AT_FDCWD is itself a negative number, so it has to be told apart from a directory that
        // failed to open.
        if ((from.dir < 0 && from.dir != AT_FDCWD) || (to.dir < 0 && to.dir != AT_FDCWD)) err = EBADF;
        if (err != 0 || !copy_one(from, to, &size, &err)) {
            s.services.box({caption, name + (err != 0 ? std::string(": ") + std::strerror(err) : std::string()),
                            platform::MessageIcon::Error, BoxButtons::Ok});
            all = false;
            return;
        }
        done += size;
        if (s.services.copied) s.services.copied(++copied);
    };
    // A named entry: through the file service's rules on both sides (no
    // absolute path, drive or "..").
    const auto copy_named = [&](const std::string& name, bool only_new, const char* caption) {
        const std::optional<fs::path> from = host::FileService::resolve(source, name, true);
        // The target is resolved only once the source is found. A name that fails on either side
        // is reported without a reason, and the remaining entries still get their turn.
        const std::optional<fs::path> to = from ? host::FileService::resolve(game, name, false) : std::nullopt;
        if (!from || !to) {
            s.services.box({caption, name, platform::MessageIcon::Error, BoxButtons::Ok});
            all = false;
            return;
        }
        copy_file(name, {AT_FDCWD, from->string()}, {AT_FDCWD, to->string()}, only_new, caption);
    };
    for (std::string e : in.lists[in.type]) {
        // Drawn before each entry, not each file: a pattern that matches many files moves the bar
        // only when the next entry starts.
        set_progress(s, in, static_cast<std::int64_t>(done * 100 / total));
        if (e.empty()) continue;
        if (e.starts_with('*')) {
            // The source's own names: plain file names of that directory.
            for (const std::string& n : regular_files(source)) {
                if (!pattern_matches(e, n)) continue;
                // If the game directory holds "data.bin" and the source "DATA.BIN", the copy
                // replaces "data.bin"; without the lookup both would lie side by side on a file
                // system that tells case apart.
                const auto there = in_game.find(folded(n));
                const std::string target = there == in_game.end() ? n : there->second;
                copy_file(n, {source_dir, n}, {game_dir, target}, false, "File Copy ERROR");
                // Remembered for the files that follow: of "A.TXT" and "a.txt" in one source, the
                // second replaces the first.
                in_game.emplace(folded(target), target);
            }
        } else if (e.ends_with('?')) {
            e.pop_back();
            copy_named(e, true, "File Copy ERROR !");
        } else {
            copy_named(e, false, "File Copy ERROR");
        }
    }
    if (!all) return false;

    done = total;
    set_progress(s, in, 100);
    // The keys wait until every file is in place. is_installed looks for the version key, so a
    // first installation that failed halfway is offered again at the next start.
    const std::string exe_key = app_paths_key(s.desc.program);
    const std::string name_key = std::string(kMakerKey) + "\\" + s.desc.name;
    const std::string src = source.string();
    std::string why;
    const bool written = s.keys.update(
        [&](platform::KeyTree& t) {
            t.create_key(exe_key);
            t.set_value(exe_key, "", (game / s.desc.program).string());
            // The game's directory comes first and the source second, as in
            // "/games/orvane;/media/cd".
            t.set_value(exe_key, "Path", game.string() + ";" + src);
            t.create_key(uninstall_key(s.desc.name));
            t.set_value(uninstall_key(s.desc.name), "DisplayName", s.desc.name);
            // The source is written twice: before the tail, with exactly one slash between, and
            // right after it. Nothing is put between the tail and the second one, so any blank
            // needed there has to come from the description.
            t.set_value(uninstall_key(s.desc.name), "UninstallString",
                        (src.ends_with('/') ? src : src + "/") + in.uninstall_tail + src);
            t.create_key(kMakerKey, "JeuOrvane");
            t.create_key(name_key, s.desc.name);
            t.create_key(version_key(s.desc), "Version");
            return true;
        },
        &why);
    if (!written) {
        s.services.box({std::string(kWarning[l]), why, platform::MessageIcon::Error, BoxButtons::Ok});
        return false;
    }
    // From here on the setup works in the installed copy, which the setup dialog that follows then
    // finds as its current directory.
    s.current = game;
    return true;
}

void install_dialog_proc(SetupProgram& s, Installer& in, const DialogEvent& e) {
    if (e.kind == DialogEvent::Kind::Close) {
        in.result = 1;
        return;
    }
    if (e.control == ID_DIRECTORY) {
        Control& dir = at(in.table, ID_DIRECTORY);
        if (e.kind == DialogEvent::Kind::Edit) dir.text = e.text;
        // An index outside the list leaves the text as it was.
        if (e.kind == DialogEvent::Kind::Select && e.index >= 0 && static_cast<std::size_t>(e.index) < dir.items.size())
            dir.text = dir.items[static_cast<std::size_t>(e.index)];
        show_free_space(s, in);
        return;
    }
    if (e.kind != DialogEvent::Kind::Click) return;
    switch (e.control) {
        case ID_MINI: case ID_STANDARD: case ID_MAXI:
            // This relies on the three button ids being consecutive and in the order of
            // InstallType.
            in.type = static_cast<InstallType>(e.control - ID_MINI);
            for (const int b : kTypeButtons) at(in.table, b).checked = b == e.control;
            break;
        case ID_DIRECTX:
            at(in.table, ID_DIRECTX).checked = !at(in.table, ID_DIRECTX).checked;
            break;
        case ID_CANCEL:
            in.result = 1;
            break;
        case ID_DO_INSTALL:
            in.reinstall_directx = at(in.table, ID_DIRECTX).checked;
            // A failed installation leaves in.result negative, so the dialog goes on.
            if (install_game(s, in)) in.result = 0;
            break;
        // Goes on to the setup dialog without install_game: nothing is copied and no key is
        // written.
        case ID_S:
            in.type = MAXI;
            in.result = 0;
            break;
        default:
            break;
    }
}

bool run_install_dialog(SetupProgram& s, Installer& in) {
    platform::DialogView* const view = s.dialog_view();
    if (view == nullptr) return false;
    install_dialog_open(s, in);
    while (in.result < 0) {
        const std::optional<DialogEvent> e = view->next(in.table);
        // No event from the view counts as closing the window, so the loop cannot wait on a view
        // that has ended.
        install_dialog_proc(s, in, e ? *e : DialogEvent{DialogEvent::Kind::Close, 0, {}, -1});
    }
    return in.result == 0;
}

bool install_or_configure(SetupProgram& s) {
    s.fill_services();
    s.play = false;
    std::optional<InstallFile> f = open_install_description(s.current.string());
    if (!f) show_setup_message(s, 1, 1);
    s.desc = read_install_description(*f);
    if (!install_names_are_keys(s.desc)) show_setup_message(s, 1, 1);
    if (!is_installed(s) || s.install_request) {
        // Both requests are cleared before the dialog opens, so that giving up does not leave them
        // standing.
        s.install_request = false;
        s.uninstall_request = false;
        Installer in;
        in.uninstall_tail = read_install_value(*f, InstallTag::UNINSTALL);
        for (std::size_t i = 0; i < 3; ++i) {
            in.lists[i] = read_install_list(*f, kListTags[i]);
            // All three sizes are worked out before the dialog opens, because it shows them side
            // by side.
            in.required[i] = required_size(s.current, in.lists[i]);
        }
        if (!run_install_dialog(s, in)) return false;
    }
    // Reached when the game was already installed, has just been installed, or the user took the
    // shortcut button.
    run_setup_dialog(s);
    return true;
}

}  // namespace orvane::setup
