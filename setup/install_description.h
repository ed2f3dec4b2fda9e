// "start.ins", the CD's description of the game to install: its sections,
// the parsed description and the line reader the installer, the dialogs
// and the uninstaller share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::setup {

inline constexpr std::string_view kInstallFile = "start.ins";

namespace InstallTag {
inline constexpr std::string_view NAME = "[NAME]", VERSION = "[VERSION]", EXE = "[EXE]", DIR = "[DIR]",
                                  UNINSTALL = "[UNINSTALL]", MINI = "[MINI]", NORM = "[NORM]", MAXI = "[MAXI]",
                                  END = "[END]";
}

// The parsed description. Each value is cut to its field once, where it is
// read, so that every reader (titles, keys, the uninstaller) names the same
// key.
struct InstallDescription {
    static constexpr std::size_t kName = 40, kVersion = 10, kProgram = 200, kDirectory = 82;

    std::string name;       // at most kName - 1 characters
    std::string version;    // at most kVersion - 1
    std::string program;    // at most kProgram - 1
    std::string directory;  // at most kDirectory - 1

    bool operator==(const InstallDescription&) const = default;
};

// The open file, read as a text file is: CR LF is one line end.
class InstallFile {
public:
    // A line holds at most this many characters with its line end.
    static constexpr std::size_t kLine = 79;

    InstallFile() = default;
    explicit InstallFile(std::string_view bytes);

    // Back to the start, then lines until one starts with `tag` (only the
    // tag's length is compared, case counts); the next read starts after it.
    bool find_install_section(std::string_view tag);
    // The next line with its last character removed (the line end, or the
    // 79th character of a longer line); none at the end of the file.
    std::optional<std::string> read_install_line();

private:
    // Up to kLine characters, through the first line end.
    std::optional<std::string> read_raw();

    std::string text_;  // CR LF already made LF
    std::size_t at_ = 0;
};

// Opens "start.ins" in `dir`; none when it does not open.
std::optional<InstallFile> open_install_description(const std::string& dir);

// The first value line of a section, empty when the section is missing or
// ends at once.
std::string read_install_value(InstallFile& f, std::string_view tag);
// [NAME], [VERSION], [EXE] and [DIR], each cut to its field.
InstallDescription read_install_description(InstallFile& f);
// A list's entries up to the line that starts with '[', or to the end of
// the file.
std::vector<std::string> read_install_list(InstallFile& f, std::string_view tag);

// False when [NAME], [VERSION] or [EXE] is empty or holds '\', '/' or "..":
// as part of a key's name it would name another key (an empty [NAME], the
// Uninstall key itself), so no key may be touched with it.
bool install_names_are_keys(const InstallDescription& d);

}  // namespace orvane::setup
