// The software build's program: the accelerated build's start-up with the
// launcher reading the configuration (it may hand the game over to the
// accelerated build the configuration names), no 3-D device, and the
// shutdown without one; on the game's window, timer and 8-bit display.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/alert.h"
#include "host/cd.h"
#include "host/dsound.h"
#include "host/input.h"
#include "host/dnet.h"
#include "host/mixer.h"
#include "host/timer.h"
#include "host/window.h"
#include "host/winmain.h"
#include "softbuild/display_8bit.h"
#include "softbuild/soft.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The game's window, whose message step first applies a palette that waits.
class Window8bit final : public host::WindowModule {
public:
    explicit Window8bit(host::GameHost& h) : h_(h), window_(host::game_window(h)) {}
    bool open() override { return window_->open(); }
    void show() override { window_->show(); }
    void hide_cursor() override { window_->hide_cursor(); }
    void close() override { window_->close(); }
    void pump() override {
        if (auto* d = dynamic_cast<host::Display8bit*>(h_.screen.get())) d->WMessage_8bit();
        window_->pump();
    }
    platform::VideoWindow* video() override { return window_->video(); }

private:
    host::GameHost& h_;
    std::unique_ptr<host::WindowModule> window_;
};

std::unique_ptr<host::WindowModule> window_8bit(host::GameHost& h) { return std::make_unique<Window8bit>(h); }

// The directory of the running program itself, whatever argv[0] says.
fs::path own_directory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : self.parent_path();
}

}  // namespace

LaunchServices& launch_services() {
    static LaunchServices s{.program_dir = {}, .exit_process = [](int status) {
                                std::fflush(nullptr);
                                std::_Exit(status);
                            }};
    return s;
}

bool Wlaunch(host::GameHost& h) {
    host::WSetup(h);
    h.accel = '1';
    h.fflip = 1;
    if (!h.cmd_setup || h.cmd_install) return true;
    const host::LaunchEffect e = host::setup_launch(h.setup);
    if (e.program.empty()) {
        h.accel = static_cast<unsigned char>(e.accel);
        h.fflip = e.fflip ? 1 : 0;
        return true;
    }
    const LaunchServices& s = launch_services();
    fs::path dir = s.program_dir.empty() ? own_directory() : s.program_dir;
    if (dir.empty()) dir = h.game_dir;
    // The build started has its own start-up: it is given no argument.
    if (host::exec(dir, h.game_dir, e.program, "") > 0) {
        s.exit_process(0);
        return true;
    }
    // OK goes on here, as the software build with page flipping.
    host::alert("ERROR: 3D accelerator not found", host::ALERT_CONTINUE_ASK);
    return true;
}

int WinMain_8bit(host::GameHost& h, int argc, const char* const* argv) {
    return host::WinMain_with(h, argc, argv, Wlaunch);
}

bool Wendsys_8bit(host::GameHost& h) {
    h.screen->unlockbac();
    h.screen->unlocklog();
    h.duel->end();
    h.timer->end();
    if (h.soundon) h.sound->end();
    host::WEndMem(h);
    h.mixer->end();
    h.cd->end();
    h.input->end();
    h.screen->end();
    h.window->close();
    return true;
}

const host::Program& soft_program() {
    static const host::Program p{.name = "_start", .accel = '1', .start = WinMain_8bit, .shutdown = Wendsys_8bit,
                                 .window = window_8bit, .input = host::game_input,
                                 .cd = host::game_cd, .mixer = host::game_mixer,
                                 .sound = host::game_sound, .timer = host::game_timer,
                                 .duel = host::duel_module, .screen = host::display_8bit,
                                 .device3d = nullptr, .game = &soft_variant()};
    return p;
}

}  // namespace orvane
