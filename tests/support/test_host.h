// The headless host for tests: it owns the game memory block and the screen
// buffers, advances the timer by hand, and plays a scripted keyboard, mouse
// and two joysticks, so that every run is the same.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/dos.h"
#include "kernel/kernel.h"

namespace orvane::test {

class TestHost : public HostLog,
                 public HostTimer,
                 public HostFiles,
                 public HostInput,
                 public HostDisplay,
                 public HostAudio,
                 public host::HasFileService {
public:
    // Every `spins_per_tick` busy-wait steps the timer ticks once.
    explicit TestHost(std::uint32_t spins_per_tick = 4) : spins_per_tick_(spins_per_tick) {}

    void attach(Kernel& k) { kernel_ = &k; }
    Kernel* attached() const { return kernel_; }
    // This host as the kernel sees it: every interface is this object.
    KernelHost services() { return {this, this, this, this, this, this}; }

    void spin() override;
    void log(std::string_view line) override { log_.emplace_back(line); }
    void error_reported(KernelError n) override;
    std::int32_t dos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                     std::uint32_t ptr) override {
        return files.Wdos(mem, code, mode, handle, count, ptr);
    }

    void io_scan(Kernel& k) override;
    std::uint8_t io_inkey(Kernel& k) override;
    bool io_keydown(Kernel& k, std::uint8_t code) override;
    std::uint16_t io_shift(Kernel& k) override;
    void io_idle(Kernel& k) override;
    void io_mouse(Kernel& k, MouseState& m) override;
    void io_setmouse(std::int32_t x, std::int32_t y) override;
    std::uint8_t joy_read(int stick) override;
    char sound_setting() const override { return sound_; }
    std::uint32_t free_texture_memory() const override { return free_texture_; }
    bool fentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override;
    bool tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override;
    Addr fliptv() override;
    void show() override { ++shows_; }
    Addr lockphy() override { return display_pixels_; }
    void mixer(std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth) override {
        mixer_calls_.push_back({master, wave, cd, synth});
    }
    std::int32_t cd(std::int32_t command, std::int32_t a, std::int32_t b) override {
        return cd_device_ ? cd_device_(command, a, b) : 0;
    }
    void fm_out(std::uint16_t port, std::uint8_t value) override { fm_ports_.push_back({port, value}); }
    std::uint8_t fm_in(std::uint16_t port) override {
        fm_ports_.push_back({port, 0, true});
        return 0;
    }
    bool fm_render(std::span<std::int16_t> frames) override { return fm_source_ && fm_source_(frames); }
    bool cd_render(std::span<std::int16_t> frames) override { return cd_source_ && cd_source_(frames); }

    // Answers for the next error reports, oldest first: each report that
    // finds one scripts its key (Enter 13 or Esc 27). A key wait with
    // nothing scripted is answered Enter.
    void answer(ErrorAnswer a) { answers_.push_back(a); }

    // The scripted keyboard, in KeyCodes. Each keyboard poll takes the next
    // event; the debug modifier is the key left of 1.
    struct KeyEvent {
        enum Kind : std::uint8_t { Press, Release, DebugDown, DebugUp } kind;
        std::uint8_t code = 0;
    };
    void key_down(std::uint8_t code) { keys_.push_back({KeyEvent::Press, code}); }
    void key_up(std::uint8_t code) { keys_.push_back({KeyEvent::Release, code}); }
    void type(std::uint8_t code) {
        key_down(code);
        key_up(code);
    }
    void debug_down() { keys_.push_back({KeyEvent::DebugDown}); }
    void debug_up() { keys_.push_back({KeyEvent::DebugUp}); }
    // The modifier held around a press and release of `code`.
    void debug_type(std::uint8_t code) {
        debug_down();
        type(code);
        debug_up();
    }

    // The scripted mouse: running sums from 320, 240 and the button bits.
    void move_mouse(std::int32_t dx, std::int32_t dy) {
        mouse_x_ += dx;
        mouse_y_ += dy;
    }

    // A stick present for the kernel attached (the host's joystick start-up).
    void plug_joystick(int stick);

    // The real file service, on directories the test chooses.
    host::FileService files;
    host::FileService& file_service() override { return files; }
    std::vector<std::string> log_;
    std::vector<KernelError> errors_;
    std::uint64_t spins_ = 0;
    std::uint32_t spins_per_tick_;

    std::deque<KeyEvent> keys_;
    std::uint64_t scans_ = 0;
    std::array<bool, 256> held_{};
    bool debug_held_ = false;
    std::uint8_t last_key_ = 0;

    std::int32_t mouse_x_ = 320, mouse_y_ = 240;
    std::int16_t mouse_buttons_ = 0;
    bool mouse_fails_ = false;
    std::uint32_t mouse_reads_ = 0;

    std::array<std::uint8_t, 2> joy_{};
    std::array<std::uint32_t, 2> joy_reads_{};

    char sound_ = 'S';

    // The sound lines: the scripts' mixer-line calls, every access to the
    // synthesiser's ports in order, and the CD device and the two sources
    // that a test gives (none: no CD, silence).
    std::vector<std::array<std::int32_t, 4>> mixer_calls_;
    struct PortAccess {
        std::uint16_t port;
        std::uint8_t value;
        bool read = false;
    };
    std::vector<PortAccess> fm_ports_;
    std::function<std::int32_t(std::int32_t, std::int32_t, std::int32_t)> cd_device_;
    std::function<bool(std::span<std::int16_t>)> fm_source_, cd_source_;
    std::uint32_t free_texture_ = 0;

    // The fake display: 640 x 480 pixels of 16 bits. A presented rectangle
    // is copied into it from the work screen (at the kernel's pitch, inside
    // the logical screen) and logged; a flip copies the whole logical
    // screen and keeps the same back page; a copy back is only logged.
    static constexpr int kDisplayWidth = 640, kDisplayHeight = 480;
    std::vector<std::uint16_t> display_ = std::vector<std::uint16_t>(kDisplayWidth * kDisplayHeight);
    std::vector<ScrRect> presented_, copied_back_;
    std::uint32_t flips_ = 0;
    // The calls that show what the copies changed.
    std::uint32_t shows_ = 0;
    // A display in the kernel's space for writers that draw straight into
    // it (the movies); none unless a test maps one.
    Addr display_pixels_ = 0;
    // Copies a rectangle of the work screen into the display.
    void show(Kernel& k, ScrRect r);

    // A kernel that keeps waiting for a key nobody scripts gets this many
    // automatic answers within one frame and one report, then the test
    // fails instead of hanging.
    std::uint32_t auto_answer_limit_ = 10000;
    std::uint32_t auto_answers_ = 0;

private:
    void script_answer(Kernel& k);

    Kernel* kernel_ = nullptr;
    std::deque<ErrorAnswer> answers_;
    std::uint32_t auto_frame_ = 0;
    std::int16_t mouse_reported_ = 0;
};

// The twins a test kernel runs with: the program the test binary stands for
// (the software build's for the game's own tests, the accelerated build's
// for the headless runner), from tests/support/test_variant_*.cpp.
const Variant& test_variant();

// A kernel on a test host with a game memory block and a logical screen.
struct TestKernel {
    static constexpr std::uint32_t kDefaultBlock = 6'600'000;

    explicit TestKernel(std::uint32_t block_size = kDefaultBlock, std::uint32_t spins_per_tick = 4);

    // Runs the kernel's start-up with the given mode and stops it before the
    // frame loop, without loading "main" unless a load hook is set; returns
    // run_n's result.
    int start(std::uint32_t run_mode = 1, std::uint32_t pitch = 1920);
    // Runs the whole kernel: "main" from the game directory, then `frames`
    // frames.
    int run(std::int64_t frames, std::uint32_t run_mode = 1, std::uint32_t pitch = 1920);
    // After start() or run(): n more frames; false when the kernel left.
    bool step(int n = 1);

    TestHost host;
    Kernel k;
    Addr block = 0;
    std::uint32_t block_size = 0;
    Addr screen = 0;
};

}  // namespace orvane::test
