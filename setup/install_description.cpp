/*
 * Turns the bytes of the description file into sections, single values and lists. The whole text
 * sits in memory behind one read position, which the section search and the line reader share. A
 * search rewinds to the start, so sections can stand in any order in the file, but a section's
 * lines have to be read before the next search moves the position.
 */
#include "setup/install_description.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace orvane::setup {

InstallFile::InstallFile(std::string_view bytes) {
    text_.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only a CR directly before LF is dropped; a lone one stays. It has to happen before lines
        // are measured, or the CR would count towards kLine.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text_.push_back(bytes[i]);
    }
}

std::optional<std::string> InstallFile::read_raw() {
    if (at_ >= text_.size()) return std::nullopt;
    std::size_t end = at_;
    // A line too long for kLine is handed out in pieces: 100 characters and a line end come back
    // as 79, then 22.
    while (end < text_.size() && end - at_ < kLine) {
        if (text_[end++] == '\n') break;
    }
    std::string line = text_.substr(at_, end - at_);
    // The position moves by the full length before the cut at a zero byte, so the next read starts
    // at the next line and not inside this one.
    at_ = end;
    // What follows a zero byte is not part of the line's text.
    if (const std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    return line;
}

bool InstallFile::find_install_section(std::string_view tag) {
    at_ = 0;
    while (const std::optional<std::string> line = read_raw()) {
        if (std::string_view(*line).starts_with(tag)) return true;
    }
    // The position is now at the end, so a read after a failed search returns none.
    return false;
}

std::optional<std::string> InstallFile::read_install_line() {
    std::optional<std::string> line = read_raw();
    // A line that starts with a zero byte has no last character to remove.
    if (line && !line->empty()) line->pop_back();
    return line;
}

std::optional<InstallFile> open_install_description(const std::string& dir) {
    std::ifstream in(dir.empty() ? std::string(kInstallFile) : dir + "/" + std::string(kInstallFile),
                     std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return InstallFile(s.str());
}

std::string read_install_value(InstallFile& f, std::string_view tag) {
    if (!f.find_install_section(tag)) return {};
    std::optional<std::string> line = f.read_install_line();
    // A '[' here is already the next section's tag, which means this section has no value.
    if (!line || line->starts_with('[')) return {};
    return *line;
}

namespace {

std::string cut(std::string s, std::size_t field) {
    // The field size counts a terminator: with a field of 10, a version of 10 characters keeps 9.
    if (s.size() > field - 1) s.resize(field - 1);
    return s;
}

bool names_one_key(std::string_view s) {
    return !s.empty() && s.find('\\') == std::string_view::npos && s.find('/') == std::string_view::npos &&
           s.find("..") == std::string_view::npos;
}

}  // namespace

InstallDescription read_install_description(InstallFile& f) {
    using D = InstallDescription;
    D d;
    d.name = cut(read_install_value(f, InstallTag::NAME), D::kName);
    d.version = cut(read_install_value(f, InstallTag::VERSION), D::kVersion);
    d.program = cut(read_install_value(f, InstallTag::EXE), D::kProgram);
    d.directory = cut(read_install_value(f, InstallTag::DIR), D::kDirectory);
    return d;
}

std::vector<std::string> read_install_list(InstallFile& f, std::string_view tag) {
    std::vector<std::string> entries;
    if (!f.find_install_section(tag)) return entries;
    // The end of the file ends a list that no '[' line closes.
    while (std::optional<std::string> line = f.read_install_line()) {
        if (line->starts_with('[')) break;
        // Blank lines are kept as empty entries; they do not end the list.
        entries.push_back(std::move(*line));
    }
    return entries;
}

bool install_names_are_keys(const InstallDescription& d) {
    return names_one_key(d.name) && names_one_key(d.version) && names_one_key(d.program);
}

}  // namespace orvane::setup
