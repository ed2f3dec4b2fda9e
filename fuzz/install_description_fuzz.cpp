// "start.ins" as the setup program reads it: every section and list of the
// input, each line within the reader's length, each value within its field.
// The input is copied into a buffer of its own size, so that a read past
// its end is caught.
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/entry.h"
#include "fuzz/harness.h"
#include "setup/install_description.h"

namespace {

using namespace orvane::setup;
using orvane::fuzz::check;

struct InstallDescriptionFuzz {
    void run(const std::uint8_t* data, std::size_t size) {
        const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
        if (size > 0) std::memcpy(copy.get(), data, size);
        InstallFile f(std::string_view(copy.get(), size));

        const InstallDescription d = read_install_description(f);
        check(d.name.size() < InstallDescription::kName && d.version.size() < InstallDescription::kVersion &&
              d.program.size() < InstallDescription::kProgram && d.directory.size() < InstallDescription::kDirectory);
        for (const std::string_view s : {std::string_view(d.name), std::string_view(d.version),
                                         std::string_view(d.program), std::string_view(d.directory)})
            check(s.find('\0') == std::string_view::npos && s.find('\n') == std::string_view::npos);
        (void)install_names_are_keys(d);
        (void)read_install_value(f, InstallTag::UNINSTALL);

        std::size_t total = 0;
        for (const std::string_view tag : {InstallTag::MINI, InstallTag::NORM, InstallTag::MAXI}) {
            for (const std::string& e : read_install_list(f, tag)) {
                check(e.size() < InstallFile::kLine && !e.starts_with('['));
                total += e.size() + 1;
            }
        }
        // No list holds more than the input: every line is read once.
        check(total <= 3 * (size + 1));

        // Line by line from a section to the end: every read moves on.
        if (f.find_install_section("[")) {
            std::size_t lines = 0;
            while (const auto line = f.read_install_line()) {
                check(line->size() < InstallFile::kLine);
                check(++lines <= size);
            }
        }
    }
};

}  // namespace

ORVANE_FUZZ_HARNESS(InstallDescriptionFuzz)
