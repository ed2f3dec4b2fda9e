/*
 * Asks the Linux system for what the game needs at start and launches other programs. The language
 * goes from the environment through a locale table to a numeric identifier. find_program and
 * split_arguments turn the words of a command line into a path and an argument list, the two
 * things spawn takes. A lookup that finds nothing gives 0 or an empty result.
 */
#include "platform/system.h"

#include <spawn.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace orvane::platform {

std::uint64_t physical_memory() {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return 0;
    // totalram counts blocks of mem_unit bytes; it is widened first so that the product is taken
    // in 64 bits.
    return std::uint64_t{si.totalram} * si.mem_unit;
}

std::uint16_t language_id_of(std::string_view locale) {
    struct Entry {
        std::string_view prefix;  // language, or language_TERRITORY
        std::uint16_t id;
    };
    // The territories first: the language alone takes its primary country.
    static constexpr Entry kTable[] = {
        {"de_CH", 0x807}, {"de_AT", 0xC07}, {"de", 0x407},
        {"en_GB", 0x809}, {"en_IE", 0x1809}, {"en_AU", 0xC09}, {"en_CA", 0x1009}, {"en", 0x409},
        {"fr_BE", 0x80C}, {"fr_CA", 0xC0C}, {"fr_CH", 0x100C}, {"fr", 0x40C},
    };
    for (const Entry& e : kTable) {
        if (!locale.starts_with(e.prefix)) continue;
        const std::string_view rest = locale.substr(e.prefix.size());
        // The prefix has to end where the language or territory ends: "de_CH.UTF-8" matches
        // "de_CH" at the dot. A two-letter prefix takes any territory as well, so "en_US.UTF-8"
        // passes the English territories by and gets 0x409 from "en".
        if (rest.empty() || rest[0] == '.' || rest[0] == '@' || (e.prefix.size() == 2 && rest[0] == '_')) return e.id;
    }
    return 0;
}

std::uint16_t user_language_id() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is not empty decides, even when the table does not know it:
        // LC_ALL=C gives 0 whatever LANG says.
        if (v != nullptr && *v != 0) return language_id_of(v);
    }
    return 0;
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const SpawnOptions& options) {
    std::vector<char*> argv;
    std::string path = program.string();
    std::string first = options.argv0.empty() ? path : options.argv0;
    argv.push_back(first.data());
    // argv points into these strings, so the copy is complete before the first pointer is taken
    // and stays unchanged until the spawn.
    std::vector<std::string> copy(args);
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    int r = 0;
    if (!options.directory.empty()) r = ::posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    if (r == 0 && options.new_group) {
        r = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        if (r == 0) r = ::posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    // The game's descriptors are opened close-on-exec: the child gets only
    // the standard three. The program is named by its path, so that a
    // relative one is found from the caller's directory, not the child's.
    const std::string absolute = std::filesystem::absolute(program).string();
    if (r == 0) r = ::posix_spawn(&pid, absolute.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (r != 0) {
        // The posix_spawn calls return their error instead of setting errno. It is stored after
        // the clean-up, which could otherwise overwrite it.
        errno = r;
        return -1;
    }
    return pid;
}

std::filesystem::path find_program(std::span<const std::filesystem::path> dirs, std::string_view name) {
    std::string base(name);
    if (base.size() > 4) {
        std::string ext = base.substr(base.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".exe") base.resize(base.size() - 4);
    }
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..") return {};
    for (const std::filesystem::path& dir : dirs) {
        if (dir.empty()) continue;
        const std::filesystem::path p = dir / base;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

std::vector<std::string> split_arguments(std::string_view arguments) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < arguments.size()) {
        while (i < arguments.size() && arguments[i] == ' ') ++i;
        std::size_t j = i;
        while (j < arguments.size() && arguments[j] != ' ') ++j;
        // A run of blanks gives no empty argument. Quotes mean nothing here: "a b" in quotes still
        // becomes two.
        if (j > i) args.emplace_back(arguments.substr(i, j - i));
        i = j;
    }
    return args;
}

}  // namespace orvane::platform
