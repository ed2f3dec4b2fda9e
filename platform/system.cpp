#include "platform/system.h"

#include <spawn.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace orvane::platform {

std::uint64_t physical_memory() {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return 0;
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
        if (rest.empty() || rest[0] == '.' || rest[0] == '@' || (e.prefix.size() == 2 && rest[0] == '_')) return e.id;
    }
    return 0;
}

std::uint16_t user_language_id() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != 0) return language_id_of(v);
    }
    return 0;
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    std::vector<std::string> copy(args);
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The game's descriptors are opened close-on-exec: the child gets only
    // the standard three.
    const int r = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (r != 0) {
        errno = r;
        return -1;
    }
    return pid;
}

}  // namespace orvane::platform
