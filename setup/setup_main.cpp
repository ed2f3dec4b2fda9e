// The setup program: the game's configuration dialog, opened from the
// directory that holds "start.ins".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "platform/dialog.h"
#include "platform/system.h"
#include "setup/install_description.h"
#include "setup/setup_dialog.h"
#include "setup/setup_program.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// The directory of the program's own file when its name holds a '/', else
// the current one.
fs::path own_directory(const char* argv0) {
    std::error_code ec;
    const std::string_view a = argv0 != nullptr ? argv0 : "";
    if (a.find('/') != std::string_view::npos) return fs::absolute(fs::path(a).parent_path(), ec);
    return fs::current_path(ec);
}

std::unique_ptr<platform::DialogView> make_view() {
    if (const char* script = std::getenv(std::string(setup::kScriptSetting).c_str()); script != nullptr) {
        std::ifstream in(script, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string why;
        const auto acts = in ? platform::parse_dialog_script(text.str(), &why) : std::nullopt;
        if (!acts) {
            std::cerr << "_setup: " << script << ": " << (in ? "cannot read the line \"" + why + "\"" : "cannot be read")
                      << std::endl;
            return nullptr;
        }
        return std::make_unique<platform::ScriptedDialogView>(*acts);
    }
    std::string why;
    std::unique_ptr<platform::DialogView> v = platform::open_window_view(&why);
    if (!v) std::cerr << "_setup: no window can be opened: " << why << std::endl;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    setup::SetupProgram s;
    s.own_dir = own_directory(argv[0]);
    s.current = s.own_dir;
    std::error_code ec;
    s.from_cd = !fs::is_regular_file(s.own_dir / "_start.cdp", ec);
    s.language = setup::detect_language(platform::user_language_id());
    s.fill_services();

    std::optional<setup::InstallFile> f = setup::open_install_description(s.own_dir.string());
    if (!f) setup::show_setup_message(s, 1, 1);
    s.desc = setup::read_install_description(*f);
    if (!setup::install_names_are_keys(s.desc)) setup::show_setup_message(s, 1, 1);

    const std::unique_ptr<platform::DialogView> view = make_view();
    if (!view) return 1;
    s.view = view.get();
    if (!setup::run_setup_dialog(s)) return 1;
    return 0;
}
