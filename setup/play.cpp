/*
 * Starts the game, starts setup again from the directory named in "_start.cdp", and removes an
 * installed game. An uninstall goes from the warning box to the description, whose names select
 * the keys; the program's key then yields the directory to empty, and the keys are deleted last.
 * The directory comes from the key's values and has to pass several checks, while the path given
 * by the caller serves only to find the description.
 */
#include "setup/play.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/dos.h"
#include "platform/system.h"
#include "setup/install.h"
#include "setup/install_description.h"
#include "setup/launch.h"

namespace orvane::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCdPathMax = 256;

struct Warning {
    std::string_view caption, text;
};
constexpr std::array<Warning, kLanguages> kUninstallWarning = {{
    {"WARNING",
     "Uninstall deletes all game files copied on to the hard disk during installation.It also deletes all saved "
     "backups of games in progress.  If you wish to keep your backup files,copy these to another directory before "
     "uninstalling the game."},
    {"ATTENTION",
     "La désinstallation supprime tous les fichiers du jeu copiés sur le disque dur lors de l'installation , ainsi "
     "que les sauvegardes des parties en cours. Si vous voulez conserver vos sauvegardes, copiez-les à un autre "
     "endroit avant de désinstaller le jeu."},
    {"VORSICHT",
     "Das Deinstallieren loescht alle Spieldateien die waehrend der Installation auf die Festplatte geschrieben "
     "wurden , sowie die gespeicherten Spielstaende. Moechten Sie die Spielstaende behalten, schreiben Sie diese auf "
     "eine andere  Stelle, bevor Sie das Spiel deinstallieren."},
}};

// Each text stands between the program's name and the system's error text, hence the blank at its
// end.
constexpr std::array<std::string_view, kLanguages> kNotStarted = {
    "cannot be started: ", "ne peut pas être démarré : ", "kann nicht gestartet werden: "};
constexpr std::array<std::string_view, kLanguages> kNotEmptied = {
    "The game directory is not emptied: the key store names ", "Le répertoire du jeu n'est pas vidé : les clés nomment ",
    "Das Spielverzeichnis wird nicht geleert: die Schluessel nennen "};

void not_started(SetupProgram& s, const std::string& program, int err) {
    s.services.box({std::string(setup_message_caption(s.language, 0)),
                    program + " " + std::string(kNotStarted[s.language]) + std::strerror(err),
                    platform::MessageIcon::Error, BoxButtons::Ok});
}

// HOME counts only when it is absolute; otherwise the user's passwd entry decides. The result is
// empty when neither gives a directory.
fs::path home_directory() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return fs::path(h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return fs::path(pw->pw_dir);
    return {};
}

// Searches for the program in dir alone. On failure the user has already seen a message when false
// is returned.
bool relaunch(SetupProgram& s, const std::string& dir, const std::string& argument) {
    const fs::path dirs[] = {fs::path(dir)};
    const fs::path program = platform::find_program(dirs, "_setup.exe");
    if (program.empty()) {
        not_started(s, (fs::path(dir) / "_setup").string(), ENOENT);
        return false;
    }
    platform::SpawnOptions o;
    o.directory = dir;
    o.new_group = true;
    // Started as the CD's own program: it takes its working directory for
    // its own one.
    o.argv0 = "_setup";
    if (platform::spawn(program, {argument}, o) < 0) {
        not_started(s, program.string(), errno);
        return false;
    }
    return true;
}

}  // namespace

bool start_game(SetupProgram& s) {
    // Has to come before the first use of s.services.
    s.fill_services();
    const std::int64_t version = s.services.directx_version();
    // A negative version does not stop the start; only a known version below kDirectXVersion does.
    // That case returns true, so false means that the launch itself failed.
    if (version >= 0 && version < kDirectXVersion) {
        s.services.box({"Error", "ERROR: DIRECTX6 not installed!", platform::MessageIcon::Error, BoxButtons::Ok});
        return true;
    }
    if (launch_program(s, s.desc.program, "S") < 0) {
        not_started(s, s.desc.program, errno);
        return false;
    }
    return true;
}

std::string read_cd_path(const SetupProgram& s, std::string_view missing) {
    std::ifstream in(s.current / "_start.cdp", std::ios::binary);
    if (!in) return std::string(missing);
    std::array<char, kCdPathMax> buf{};
    in.read(buf.data(), buf.size());
    // A file shorter than the buffer makes the read fail, but gcount still tells how many bytes
    // arrived. An empty file therefore gives an empty path, not the fallback in missing.
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    std::string path(buf.data(), n);
    if (const std::size_t z = path.find('\0'); z != std::string::npos) path.resize(z);
    return path;
}

bool relaunch_setup_install(SetupProgram& s) { return relaunch(s, read_cd_path(s, "d:\\"), "/i"); }

bool relaunch_setup_uninstall(SetupProgram& s) {
    const std::string dir = read_cd_path(s, s.current.string());
    // The directory is passed twice, as the working directory and behind "/u/d": "/cdrom" gives
    // "/u/d/cdrom". It travels as one argument, so blanks in it do not split it.
    return relaunch(s, dir, "/u/d" + dir);
}

// Derives the directory from the program's stored path, or none if any check fails. With the value
// "/games/orv/game.exe", the program "game.exe" and the recorded "/games/orv;", the result is
// "/games/orv".
std::optional<fs::path> deletable_game_directory(std::string_view value, std::string_view program,
                                                 std::string_view recorded, const fs::path& home) {
    if (!value.starts_with('/') || program.empty()) return std::nullopt;
    std::string tail(1, '/');
    tail.append(program);
    // A value equal to the tail, such as "/game.exe", would leave an empty directory name, meaning
    // the root.
    if (!value.ends_with(tail) || value.size() == tail.size()) return std::nullopt;
    const std::string_view dir = value.substr(0, value.size() - tail.size());
    // Every name between the slashes is a real one.
    for (std::size_t at = 1; at <= dir.size();) {
        // Without a further slash, min turns npos into the end of the name. The loop also runs at
        // dir.size(), so that the empty part after a trailing slash is seen and refused.
        const std::size_t end = std::min(dir.find('/', at), dir.size());
        const std::string_view part = dir.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        at = end + 1;
    }
    // The semicolon makes the match exact: "/games/or" is not accepted for a recorded
    // "/games/orv;".
    if (!recorded.starts_with(std::string(dir) + ";")) return std::nullopt;
    const fs::path p(dir);
    // A game installed straight into the home directory must not cause that directory to be
    // emptied.
    if (p == home || (!home.empty() && p == home.lexically_normal())) return std::nullopt;
    return p;
}

// Deletes the entries directly in dir and leaves subdirectories alone, so rmdir fails while one
// exists. True means that the directory was walked, not that it is gone.
bool empty_and_remove_directory(const fs::path& dir) {
    // The directory as named, never a link in its place.
    std::error_code ec;
    const fs::path real = fs::canonical(dir, ec);
    if (ec || real != dir) return false;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // closedir closes the descriptor given to fdopendir, so the walk gets a duplicate and fd stays
    // open for fstatat and unlinkat. Working through fd keeps the deletions in the opened
    // directory even if its name changes meaning meanwhile.
    const int walk = ::dup(fd);
    DIR* d = walk >= 0 ? ::fdopendir(walk) : nullptr;
    if (d == nullptr) {
        if (walk >= 0) ::close(walk);
        ::close(fd);
        return false;
    }
    // Linux lists "." and ".." anywhere among the entries: skipped by name.
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Links are not followed: a link to a directory is itself removed and its target left
        // alone. An entry that cannot be examined is skipped.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(d);
    ::close(fd);
    // Stays while something is left in it.
    ::rmdir(dir.c_str());
    return true;
}

void uninstall_game(SetupProgram& s, std::string_view path) {
    s.fill_services();
    const Warning& w = kUninstallWarning[s.language];
    if (s.services.box({std::string(w.caption), std::string(w.text), platform::MessageIcon::Information,
                        BoxButtons::OkCancel}) == IDCANCEL)
        return;

    s.current = fs::path(std::string(path));
    std::optional<InstallFile> f = open_install_description(s.current.string());
    if (!f) {
        // The program's own directory is the second place to look, and s.current stays on it
        // afterwards.
        s.current = s.own_dir;
        f = open_install_description(s.current.string());
    }
    if (!f) show_setup_message(s, 1, 1);
    s.desc = read_install_description(*f);
    // A name that is empty or names another key would delete that key.
    if (!install_names_are_keys(s.desc)) show_setup_message(s, 1, 1);

    std::string why;
    // The keys are read before anything is deleted, because they name the directory. If they
    // cannot be read, the files stay too.
    const std::optional<platform::KeyTree> keys = s.keys.read(&why);
    if (!keys) {
        s.services.box({std::string(setup_message_caption(s.language, 0)), why, platform::MessageIcon::Error,
                        BoxButtons::Ok});
        return;
    }
    const std::string exe_key = app_paths_key(s.desc.program);
    // Without this value no directory is known, so the files are left and only the keys go. A
    // directory that is refused is reported, and the keys are deleted all the same.
    if (const std::optional<std::string> value = keys->query_value(exe_key, "")) {
        const std::string recorded = keys->query_value(exe_key, "Path").value_or("");
        const std::optional<fs::path> dir =
            deletable_game_directory(*value, s.desc.program, recorded, home_directory());
        std::error_code ec;
        if (!dir) {
            s.services.box({std::string(setup_message_caption(s.language, 0)),
                            std::string(kNotEmptied[s.language]) + *value, platform::MessageIcon::Error,
                            BoxButtons::Ok});
        } else if (fs::is_directory(*dir, ec)) {
            empty_and_remove_directory(*dir);
        }
    }

    const bool done = s.keys.update(
        [&](platform::KeyTree& t) {
            t.delete_key(exe_key);
            t.delete_key(uninstall_key(s.desc.name));
            if (t.open_key(kMakerKey)) {
                t.delete_key(std::string(kMakerKey) + "\\" + s.desc.name);
                // The maker key is shared between games, so it goes only once no subkey is left
                // below it.
                if (t.count_subkeys(kMakerKey) == 0u) t.delete_key(kMakerKey);
            }
            return true;
        },
        &why);
    if (!done)
        s.services.box({std::string(setup_message_caption(s.language, 0)), why, platform::MessageIcon::Error,
                        BoxButtons::Ok});
}

}  // namespace orvane::setup
