// The setup program: installs the game from the CD that holds it and its
// "start.ins", configures it, starts it and uninstalls it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "platform/dialog.h"
#include "setup/setup_program.h"
#include "setup/setup_start.h"

namespace {

using namespace orvane;

// A script of acts: the dialogs' lines, and "answer WORD" lines that
// answer the boxes in turn.
struct Script {
    std::vector<platform::DialogEvent> acts;
    std::deque<std::string> answers;
};

std::optional<Script> read_script(const char* file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "_setup: " << file << " cannot be read" << std::endl;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    Script s;
    std::istringstream lines(text.str());
    std::string dialog, line;
    while (std::getline(lines, line)) {
        if (line.starts_with("answer ")) s.answers.push_back(line.substr(7));
        else dialog += line + "\n";
    }
    std::string why;
    std::optional<std::vector<platform::DialogEvent>> acts = platform::parse_dialog_script(dialog, &why);
    if (!acts) {
        std::cerr << "_setup: " << file << ": cannot read the line \"" << why << "\"" << std::endl;
        return std::nullopt;
    }
    s.acts = std::move(*acts);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    setup::SetupProgram s;
    s.own_dir = setup::setup_own_directory(argv[0]);
    std::vector<std::string> args(argv + 1, argv + argc);

    std::optional<Script> script;
    if (const char* file = std::getenv(std::string(setup::kScriptSetting).c_str()); file != nullptr) {
        script = read_script(file);
        if (!script) return 1;
        s.make_view = [&] { return std::make_unique<platform::ScriptedDialogView>(script->acts); };
        // The script's answers first, then the answer setting's.
        s.services.box = [&](const setup::Box& b) {
            if (script->answers.empty()) return setup::show_box(b);
            const std::string a = script->answers.front();
            script->answers.pop_front();
            ::setenv(std::string(setup::kBoxSetting).c_str(), a.c_str(), 1);
            const int r = setup::show_box(b);
            ::unsetenv(std::string(setup::kBoxSetting).c_str());
            return r;
        };
    } else {
        s.make_view = [] {
            std::string why;
            std::unique_ptr<platform::DialogView> v = platform::open_window_view(&why);
            if (!v) std::cerr << "_setup: no window can be opened: " << why << std::endl;
            return v;
        };
    }
    // A testing aid: the process is killed after that many copied files.
    if (const char* n = std::getenv("ORVANE_SETUP_KILL_AFTER"); n != nullptr) {
        const std::size_t after = std::strtoul(n, nullptr, 10);
        s.services.copied = [after](std::size_t copied) {
            if (copied >= after) ::raise(SIGKILL);
        };
    }
    // A testing aid: test directories may lie on a RAM disk.
    if (std::getenv("ORVANE_SETUP_RAM_DISK_OK") != nullptr) {
        s.services.drive = [](const std::filesystem::path& p) {
            setup::DriveInfo d = setup::drive_of(p);
            if (d.kind == setup::DriveKind::Ram) d.kind = setup::DriveKind::Fixed;
            return d;
        };
    }
    const int code = setup::setup_win_main(s, args);
    std::fflush(nullptr);
    return code;
}
