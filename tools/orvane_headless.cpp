// orvane-headless: plays a game directory on the test host, without a window,
// as the accelerated build runs it (640 x 480 at 16 bits, page flipping), or
// as the software build does when started without argument (640 x 480 at
// 8 bits with its palette). The frames go to the program's own display
// module, under SDL's offscreen video driver (the dummy one for _start)
// unless another is asked for,
// and the accelerated build's 3-D views are drawn by its 3-D device (Mesa's
// software renderer when no other); the screen and the hashes read the
// primary surface, what a player would see.
//   orvane-headless GAME_DIR [--program _hwg|_start] [--cd DIR] [--frames N] [--ticks K] [--budget B]
//                   [--globals FILE] [--errors enter|esc] [--mode 0|1|2] [--flip on|off] [--screen FILE]
//                   [--hashes FILE] [--wav FILE] [--draws FILE]
// The kernel's log goes to standard error, each error report on one line,
// each distinct line once; standard output ends with "frames: N stopped: R",
// R being frames, left, budget, fault or signal.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include "host/cd.h"
#include "host/cp437.h"
#include "host/display.h"
#include "host/dnet.h"
#include "host/dos.h"
#include "host/dsound.h"
#include "host/hwg.h"
#include "host/mixer.h"
#include "host/td3d.h"
#include "host/window.h"
#include "host/winmain.h"
#include "softbuild/display_8bit.h"
#include "softbuild/soft.h"
#include "kernel/arena.h"
#include "kernel/console.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/input.h"
#include "kernel/program.h"
#include "kernel/vm.h"
#include "engine/backend.h"
#include "engine/frame_state.h"
#include "engine/rooms_state.h"
#include "platform/sdl_video.h"
#include "platform/sound_buffer.h"
#include "sound/cd.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "platform/stop_signals.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace {

using namespace orvane;

// Exit statuses.
constexpr int kRan = 0;        // the frames ran out or the kernel left
constexpr int kFailed = 1;     // the game or an output could not be used
constexpr int kUsage = 2;      // the command line was refused
constexpr int kFault = 3;      // a memory fault ended the kernel
constexpr int kOverBudget = 4;  // a frame ran out of its opcode budget

constexpr std::uint64_t kDefaultBudget = 100'000'000;

constexpr const char* kUsageLine =
    "usage: orvane-headless GAME_DIR [--program _hwg|_start] [--cd DIR] [--frames N] [--ticks K] [--budget B]\n"
    "                       [--globals FILE] [--errors enter|esc] [--mode 0|1|2] [--flip on|off] [--screen FILE]\n"
    "                       [--hashes FILE] [--wav FILE] [--draws FILE]\n";
constexpr const char* kHelpText =
    "  Plays the game directory's \"main\" without a window and ends with \"frames: N stopped: R\".\n"
    "  --program P     the program played: _hwg (the accelerated build, 16-bit, default) or _start (the\n"
    "                  software build as started without argument: 8-bit with its palette, renderer 1,\n"
    "                  or 0 with --flip off)\n"
    "  --cd DIR        the CD's directory, where files missing from GAME_DIR are looked for\n"
    "  --frames N      frames to run, 0 to 4294967295 (default 100)\n"
    "  --ticks K       timer ticks per frame, 0 to 65535 (default 1)\n"
    "  --budget B      opcodes a frame may run, 1 to 10^15 (default 100000000)\n"
    "  --globals FILE  where the main entity's variables are written when the run ends\n"
    "  --errors A      the answer to every error report: enter (go on, default) or esc (leave)\n"
    "  --mode M        the screen mode: 0 (320 x 200), 1 (640 x 480, default) or 2 (320 x 240)\n"
    "  --flip F        page flipping in the 640 x 480 mode: on (default) or off\n"
    "  --screen FILE   where the picture last presented is written as a PNG when the run ends (_start:\n"
    "                  an indexed PNG with the palette last applied)\n"
    "  --hashes FILE   where each frame writes a line: its number and the hash of what it presented\n"
    "                  (_start: its palette indexes and the palette applied)\n"
    "                  (the same game and options give the same lines in every run)\n"
    "  --wav FILE      where the game's sound is written as a WAV file (22,050 Hz, 16-bit stereo): what\n"
    "                  the sound output would play, one timer tick (17 ms) after another\n"
    "  --draws FILE    where each frame writes a line: its number, then for each 3-D screen drawn the\n"
    "                  polygons handed to its back end and the rooms walked for it\n"
    "  R is frames (they ran out) or left (the game ended): status 0; fault (a memory fault): status 3;\n"
    "  budget (a frame never yielded): status 4; signal (SIGINT or SIGTERM; a second one ends the run at\n"
    "  once): status 128 + its number. Status 1: the game or an output could not be used;\n"
    "  status 2: the command line was refused.\n";

void say(const std::string& text) { std::cerr << "orvane-headless: " << text << "\n"; }

int usage(const std::string& why) {
    say(why);
    std::cerr << kUsageLine << "(orvane-headless --help tells more)\n";
    return kUsage;
}

struct Options {
    std::string game, cd, globals, screen, hashes, wav, draws;
    std::string program = "_hwg";
    std::uint64_t frames = 100;
    std::uint64_t ticks = 1;
    std::uint64_t budget = kDefaultBudget;
    std::uint64_t mode = 1;
    bool flip = true;
    bool esc = false;
    bool help = false;

    bool soft() const { return program == "_start"; }
    // The mode word the program hands the kernel: its renderer character
    // (the software build's is '0' without page flipping), page flipping
    // and the mode.
    std::uint32_t run_mode() const {
        const std::uint32_t accel = soft() ? (flip ? '1' : '0') : '8';
        return accel << 16 | (flip ? 0x100u : 0u) | static_cast<std::uint32_t>(mode);
    }
};

// A whole decimal number from lo to hi, nothing before or after it.
bool whole(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out) {
    const char* end = text + std::strlen(text);
    std::uint64_t v = 0;
    if (text == end || *text < '0' || *text > '9') return false;
    const auto [at, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || at != end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The options; an empty string when they are usable, else why not.
std::string parse(int argc, char** argv, Options& o) {
    struct Number {
        const char* name;
        std::uint64_t Options::*field;
        std::uint64_t lo, hi;
    };
    static constexpr Number kNumbers[] = {
        {"--frames", &Options::frames, 0, 4'294'967'295ull},
        {"--ticks", &Options::ticks, 0, 65'535},
        {"--budget", &Options::budget, 1, 1'000'000'000'000'000ull},
        {"--mode", &Options::mode, 0, 2},
    };
    static constexpr std::pair<const char*, std::string Options::*> kFiles[] = {
        {"--cd", &Options::cd}, {"--globals", &Options::globals}, {"--screen", &Options::screen},
        {"--hashes", &Options::hashes}, {"--wav", &Options::wav}, {"--draws", &Options::draws}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return {};
        }
        if (!a.starts_with("-")) {
            if (!o.game.empty()) return "one game directory only, not \"" + o.game + "\" and \"" + a + "\"";
            o.game = a;
            continue;
        }
        const Number* number = nullptr;
        for (const Number& n : kNumbers)
            if (a == n.name) number = &n;
        std::string Options::*file = nullptr;
        for (const auto& [name, field] : kFiles)
            if (a == name) file = field;
        if (number == nullptr && file == nullptr && a != "--errors" && a != "--flip" && a != "--program")
            return "unknown option " + a;
        if (i + 1 >= argc) return a + " wants a value";
        const std::string value = argv[++i];
        if (number != nullptr) {
            if (!whole(value.c_str(), number->lo, number->hi, o.*number->field))
                return a + " wants a whole number from " + std::to_string(number->lo) + " to " +
                       std::to_string(number->hi) + ", not \"" + value + "\"";
        } else if (file != nullptr) {
            o.*file = value;
        } else if (a == "--program") {
            if (value != "_hwg" && value != "_start") return "--program wants _hwg or _start, not \"" + value + "\"";
            o.program = value;
        } else if (a == "--flip") {
            if (value != "on" && value != "off") return "--flip wants on or off, not \"" + value + "\"";
            o.flip = value == "on";
        } else {
            if (value != "enter" && value != "esc") return "--errors wants enter or esc, not \"" + value + "\"";
            o.esc = value == "esc";
        }
    }
    if (o.game.empty()) return "no game directory";
    return {};
}

// Why `dir` cannot serve as a directory to read games from; empty when it can.
std::string unusable_dir(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return std::strerror(errno);
    closedir(d);
    return {};
}

// The kernel's log on standard error, as UTF-8. Each distinct line is
// printed once (a broken game repeats the same report every frame) and
// counted after that; past kDistinct distinct lines the new ones are only
// counted.
class LogLines {
public:
    void put(const std::string& line) {
        if (const auto it = count_.find(line); it != count_.end()) {
            ++it->second;
            return;
        }
        if (count_.size() >= kDistinct) {
            ++unshown_;
            return;
        }
        count_.emplace(line, 0);
        order_.push_back(line);
        std::cerr << host::cp437_to_utf8(line) << "\n";
    }
    void finish() {
        for (const std::string& line : order_)
            if (const std::uint64_t n = count_[line]; n != 0)
                say("repeated " + std::to_string(n) + " more time" + (n == 1 ? "" : "s") + ": " +
                    host::cp437_to_utf8(line));
        if (unshown_ != 0) say(std::to_string(unshown_) + " more lines not shown");
    }

private:
    static constexpr std::size_t kDistinct = 1000;
    std::map<std::string, std::uint64_t> count_;
    std::vector<std::string> order_;
    std::uint64_t unshown_ = 0;
};

// One tick of the game's 17 ms timer.
void runner_tick(Kernel& k);

// The test host with the kernel's log on standard error. An error report
// prints its console lines (the running entity's name, handle, position and
// data pointer) after the log's line 0, so that it reads as on the screen.
class HeadlessHost : public test::TestHost {
public:
    explicit HeadlessHost(bool esc) : esc_(esc) {
        // The runner's frames are bounded by their opcode budget, not by a
        // count of key waits.
        auto_answer_limit_ = UINT32_MAX;
    }

    void watch(Kernel& k) {
        k.debug->on_print = [this](int, int row, std::string_view text) {
            if (row >= 1 && row <= 4) rows_ += text;
        };
    }
    void log(std::string_view line) override {
        std::string out(line);
        if (line.starts_with("Error ")) {
            out += rows_;
            while (!out.empty() && out.back() == ' ') out.pop_back();
        }
        rows_.clear();
        lines_.put(out);
    }
    // Answered at once, and nothing is kept: a long run reports without end.
    void error_reported(KernelError) override {
        auto_answers_ = 0;
        type(esc_ ? KEY_ESC : KEY_ENTER);
    }
    void finish() {
        lines_.finish();
        if (!device3d_ || device3d_->d3.frames == 0) renderer_.clear();
        device3d_.reset();
    }
    // Every fourth step of a busy wait is a timer tick, as on the test host,
    // and goes through the runner's tick so that the sound goes on too.
    void spin() override {
        spin_display();
        if (++spins_ % 4 == 0)
            if (Kernel* k = attached()) runner_tick(*k);
    }

    // The scripts' mixer lines, on the runner's own mixer.
    void mixer(std::int32_t master, std::int32_t wave, std::int32_t cd, std::int32_t synth) override {
        if (Kernel* k = attached()) {
            if (!lines_open_) lines_open_ = host::WIniMixer(*k, lines_mixer_);
            host::WMixer(*k, lines_mixer_, master, wave, cd, synth);
        }
    }

    // The synthesiser, on the game's emulator.
    void fm_out(std::uint16_t port, std::uint8_t value) override { fm_.out(port, value); }
    std::uint8_t fm_in(std::uint16_t port) override { return fm_.in(port); }
    bool fm_render(std::span<std::int16_t> frames) override { return fm_.render(frames); }

    // The CD directory as the disc, its commands and its track.
    void open_cd(const std::string& dir) { host::WIniCD(cd_, dir); }
    std::int32_t cd(std::int32_t command, std::int32_t a, std::int32_t b) override {
        Kernel* k = attached();
        return k != nullptr ? host::WCD(cd_, k->snd->cd_playing != 0, command, a, b) : 0;
    }
    bool cd_render(std::span<std::int16_t> frames) override { return host::cd_render(cd_, frames); }

    // The program's display; the kernel attached first. The software
    // build's runs the kernel's mode itself.
    void open_display(Kernel& k, bool flip, std::uint32_t mode, bool eight_bit) {
        std::string why;
        window_ = platform::VideoWindow::open("orvane-headless", host::kWindowWidth, host::kWindowHeight, why);
        if (!window_) say("no window to present to (" + why + "): the frames are kept in memory only");
        const auto quiet = [](std::string_view) {};
        if (eight_bit) {
            auto d = std::make_unique<host::Display8bit>(k, window_.get(), quiet);
            d->fflip = flip ? 1 : 0;
            d->DDiniscreen_8bit(mode == 1 ? 1 : 0);
            display8_ = d.get();
            display_dev_ = std::move(d);
            return;
        }
        display_dev_ = std::make_unique<host::Display>(k, window_.get(), quiet);
        display_dev_->fflip = flip ? 1 : 0;
        display_dev_->DDiniscreen(1);
        display_dev_->ddmode = mode;
    }
    // The game's 3-D device; without an OpenGL context the run goes on and
    // its 3-D views are not drawn.
    void open_device3d(Kernel& k) {
        std::string& line = renderer_;
        device3d_ = std::make_unique<host::Td3d>(
            k, [](std::string_view) {}, [](std::string_view, std::int32_t) {},
            [&line](std::string& why) {
                auto d = platform::open_gl_device(platform::kTextureBudget, why);
                if (d != nullptr) line = d->renderer() + " -- " + d->version();
                return d;
            },
            [this] { return static_cast<std::uint8_t>(display_dev_->bitrgb); });
        device3d_->back_buffer = [this](const host::BackBufferUse& use) { return display_dev_->with_back_buffer(use); };
        if (!device3d_->D3init()) say("no OpenGL 3.3 context: the 3-D views are not drawn");
    }
    // The renderer that drew the run's 3-D views, empty when none was drawn.
    const std::string& renderer() const { return renderer_; }
    host::Display& display() { return *display_dev_; }

    Addr locklog() override { return display_dev_->DDlocklog(); }
    void unlocklog() override { display_dev_->DDunlocklog(); }
    Addr lockphy() override { return display_dev_->lockphy(); }
    void unlockphy() override { display_dev_->DDunlockphy(); }
    void setpalette(const std::uint8_t* palette) override {
        display_dev_->setpalette(palette);
        if (device3d_) device3d_->palette(palette, static_cast<std::uint8_t>(display_dev_->bitrgb));
    }
    bool skyparam(const SkyParam& p) override {
        return device3d_ ? device3d_->skyparam(p) : display_dev_->skyparam(p);
    }
    std::uint32_t free_texture_memory() const override { return device3d_ ? device3d_->D3freevram() : 0; }
    std::uint8_t colour_bits() const override { return static_cast<std::uint8_t>(display_dev_->bitrgb); }
    Addr video(std::uint32_t mode) override { return display_dev_->video(mode); }

    // What a frame presented, hashed as it is shown: each rectangle's
    // corners and pixels, each flip's whole picture.
    bool fentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        presented_.push_back({x1, y1, x2, y2});
        display_dev_->fentotv(x1, y1, x2, y2);
        if (Kernel* k = attached()) hash_rect(*k, 'R', {x1, y1, x2, y2});
        return true;
    }
    void show() override { display_dev_->DDshow(); }
    void show_drawn(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        if (Kernel* k = attached()) hash_rect(*k, 'D', {x1, y1, x2, y2});
        display_dev_->DDshow();
    }
    bool tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        copied_back_.push_back({x1, y1, x2, y2});
        display_dev_->tvtofen(x1, y1, x2, y2);
        return true;
    }
    Addr fliptv() override {
        ++flips_;
        const Addr r = display_dev_->fliptv();
        if (Kernel* k = attached()) {
            hash_rect(*k, 'F', {0, 0, static_cast<std::int16_t>(k->logical.width - 1),
                                static_cast<std::int16_t>(k->logical.height - 1)});
        }
        return r;
    }
    // A pixel of the logical screen as the primary shows it (a 320 x 240
    // picture is shown doubled on the 16-bit display), 0 outside it: a
    // colour, or on the 8-bit display a palette index.
    std::uint16_t shown(const Kernel& k, int x, int y) {
        const host::DdSurface& p = display_dev_->primary();
        if (p.bits == 8) return p.live && p.contains(x, y) ? k.mem.u8(p.pixels + static_cast<Addr>(y) * p.pitch + x) : 0;
        const int scale = display_dev_->ddmode == 2 ? 2 : 1;
        x *= scale;
        y *= scale;
        if (!p.live || p.bits != 16 || !p.contains(x, y)) return 0;
        return k.mem.u16(p.pixels + static_cast<Addr>(y) * p.pitch + static_cast<Addr>(x) * 2);
    }
    // The 8-bit display's palette last applied; none on the 16-bit one.
    const host::Display8bit* eight_bit() const { return display8_; }
    // The wait steps apply a palette that waits, as the program's timer does.
    void spin_display() {
        if (display8_ != nullptr) display8_->refresh();
    }
    bool hashing = false;
    // The hash of what was presented since the last call.
    std::uint64_t take_hash() { return std::exchange(hash_, kFnvBasis); }

private:
    static constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ull, kFnvPrime = 0x100000001B3ull;

    void mix(std::uint16_t v) {
        for (const std::uint8_t b : {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)})
            hash_ = (hash_ ^ b) * kFnvPrime;
    }
    void hash_rect(Kernel& k, char what, ScrRect r) {
        if (!hashing) return;
        mix(static_cast<std::uint16_t>(what));
        for (const std::int16_t c : {r.x1, r.y1, r.x2, r.y2}) mix(static_cast<std::uint16_t>(c));
        if (display8_ != nullptr)
            for (const host::PaletteEntry& e : display8_->palette()) {
                mix(static_cast<std::uint16_t>(e.red | e.green << 8));
                mix(e.blue);
            }
        const int x2 = std::min<int>({r.x2, k.logical.width - 1, kDisplayWidth - 1});
        const int y2 = std::min<int>({r.y2, k.logical.height - 1, kDisplayHeight - 1});
        for (int y = std::max<int>(r.y1, 0); y <= y2; ++y)
            for (int x = std::max<int>(r.x1, 0); x <= x2; ++x) mix(shown(k, x, y));
    }

    bool esc_;
    std::uint64_t spins_ = 0;
    std::unique_ptr<platform::VideoWindow> window_;
    std::unique_ptr<host::Display> display_dev_;
    host::Display8bit* display8_ = nullptr;
    std::unique_ptr<host::Td3d> device3d_;
    host::MixerLines lines_mixer_;
    platform::FmChip fm_{platform::kDeviceRate};
    host::Cd cd_;
    bool lines_open_ = false;
    std::string renderer_;
    std::string rows_;
    LogLines lines_;
    std::uint64_t hash_ = kFnvBasis;
};

// The game's sound output on a device that only the runner's ticks drain:
// each tick refills the stream as the timer does and then plays the 17 ms
// the device would have played meanwhile, into the WAV file.
class WavRecorder {
public:
    static constexpr std::uint32_t kTickMs = 17;

    WavRecorder(Kernel& k, std::FILE* out) : out_(out), d_(k, ticks_) {
        d_.open_device = [](platform::AudioDevice& dev) {
            dev.open_manual();
            return true;
        };
        // A wait on the device plays one device period.
        d_.wait_step = [this] { play(d_.device.period()); };
        d_.alert = [](std::string_view text) { say(std::string(text)); };
        header(0xFFFFFFFFu - 36);
    }
    // False when the output could not be made.
    bool start() { return DSinisound(d_); }

    void tick() {
        ticks_.fetch_add(1, std::memory_order_relaxed);
        DSupdate(d_);
        const std::uint64_t due = ticks_.load(std::memory_order_relaxed) * platform::kDeviceRate * kTickMs / 1000;
        play(static_cast<std::uint32_t>(due - played_));
    }
    // The sizes in the header, when the file can be written again there.
    void finish() {
        const std::uint64_t bytes = played_ * platform::kFrameBytes;
        if (std::fseek(out_, 0, SEEK_SET) == 0) header(static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu - 36)));
        std::fseek(out_, 0, SEEK_END);
    }

private:
    void play(std::uint32_t frames) {
        buf_.assign(std::size_t{frames} * 2, 0);
        d_.device.render(buf_);
        bytes_.resize(buf_.size() * 2);
        std::uint8_t* b = bytes_.data();
        for (std::size_t i = 0; i < buf_.size(); ++i) put_le16(b + 2 * i, static_cast<std::uint16_t>(buf_[i]));
        std::fwrite(b, 1, bytes_.size(), out_);
        played_ += frames;
    }
    void header(std::uint32_t data) {
        std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1, 0, 2, 0};
        put_le32(h + 4, data + 36);
        put_le32(h + 24, platform::kDeviceRate);
        put_le32(h + 28, platform::kDeviceRate * platform::kFrameBytes);
        put_le16(h + 32, platform::kFrameBytes);
        put_le16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        put_le32(h + 40, data);
        std::fwrite(h, 1, sizeof h, out_);
    }

    std::FILE* out_;
    std::atomic<std::uint32_t> ticks_{0};
    host::DSound d_;
    std::uint64_t played_ = 0;
    std::vector<std::int16_t> buf_;
    std::vector<std::uint8_t> bytes_;
};

HeadlessHost* g_host = nullptr;
WavRecorder* g_wav = nullptr;
std::FILE* g_hashes = nullptr;
std::uint64_t g_ticks_per_frame = 1;
std::uint64_t g_budget = kDefaultBudget;

void runner_tick(Kernel& k) {
    if (g_wav != nullptr) g_wav->tick();
    vm_timer_tick(k);
}

// What each 3-D screen of a frame handed its back end: the game's own
// back end is called through counting twins. A screen's room walks are
// done before its flush begins, so those since the last begin are its own.
struct DrawCount {
    std::FILE* file = nullptr;
    G3Backend game;  // the back end counted
    std::string line;
    std::uint32_t polygons = 0;
    std::uint32_t walks_seen = 0;
    bool in_frame = false;

    static DrawCount& get() {
        static DrawCount d;
        return d;
    }
    static void begin(Kernel& k, G3Frame& f) {
        DrawCount& d = get();
        const std::uint32_t walks = k.frame3d->rooms.walks;
        // Screens are named by their place in main's variables.
        char name[64];
        std::snprintf(name, sizeof name, " | screen 0x%X: rooms %u, ", static_cast<unsigned>(f.screen - k.main_ctx),
                      static_cast<unsigned>(walks - d.walks_seen));
        d.line += name;
        d.walks_seen = walks;
        d.polygons = 0;
        d.in_frame = true;
        d.game.begin(k, f);
    }
    static bool draw(Kernel& k, const G3Frame& f, const G3Polygon& p) {
        ++get().polygons;
        return get().game.draw(k, f, p);
    }
    static void end(Kernel& k, const G3Frame& f) {
        DrawCount& d = get();
        if (d.in_frame) d.line += "polygons " + std::to_string(d.polygons);
        d.in_frame = false;
        d.game.end(k, f);
    }
    void end_frame(Kernel& k) {
        std::fprintf(file, "%u%s\n", static_cast<unsigned>(k.frame_count), line.c_str());
        line.clear();
        walks_seen = k.frame3d->rooms.walks;
    }
};

// The hashes' lines, written when the run ends: a run that drew 3-D views
// first names the renderer, whose pictures may differ a little from
// another's.
std::string g_hash_lines;

void end_frame(Kernel& k) {
    const std::uint64_t hash = g_host->take_hash();
    if (g_hashes != nullptr) {
        char line[40];
        std::snprintf(line, sizeof line, "%u %016llx\n", static_cast<unsigned>(k.frame_count),
                      static_cast<unsigned long long>(hash));
        g_hash_lines += line;
    }
    if (DrawCount::get().file != nullptr) DrawCount::get().end_frame(k);
    for (std::uint64_t i = 0; i < g_ticks_per_frame; ++i) runner_tick(k);
    k.op_budget = g_budget;
}

// An output file, written whole or not at all. A regular file, or a path
// where there is nothing yet, is written into a temporary file beside it
// that takes its place only when complete; anything else (a device, a pipe)
// is written in place. Either way nothing is removed that the runner did
// not create.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (file_ != nullptr) std::fclose(file_);
        if (!temp_.empty()) unlink(temp_.c_str());
    }

    // False after saying why not.
    bool open(const std::string& path) {
        path_ = path;
        target_ = path;
        struct stat st {};
        // A link is written through: the file it names is replaced, not the link.
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
            if (!ec) target_ = resolved.string();
        }
        if (stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            file_ = std::fopen(target_.c_str(), "wb");
            return file_ != nullptr || fail(errno);
        }
        const std::filesystem::path t(target_);
        const std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : std::filesystem::path(".");
        std::string name = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
        const int fd = mkstemp(name.data());
        if (fd < 0) return fail(errno);
        temp_ = name;
        // The mode a file created in its place would have had.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int err = errno;
            close(fd);
            return fail(err);
        }
        return true;
    }
    std::FILE* get() const { return file_; }

    // Flushes and closes the file; the temporary file then takes the path's
    // place. False after saying why not (`why` when the writer knows better
    // than errno).
    bool commit(const char* why = nullptr) {
        bool ok = why == nullptr && std::fflush(file_) == 0 && !std::ferror(file_);
        int err = errno;
        if (std::fclose(file_) != 0 && ok) {
            ok = false;
            err = errno;
        }
        file_ = nullptr;
        if (ok && !temp_.empty()) {
            if (std::rename(temp_.c_str(), target_.c_str()) == 0) temp_.clear();
            else ok = false, err = errno;
        }
        if (!ok) {
            if (why != nullptr) say("cannot write " + path_ + ": " + why);
            else fail(err);
        }
        return ok;
    }

private:
    bool fail(int err) {
        say("cannot write " + path_ + ": " + std::strerror(err));
        return false;
    }

    std::string path_, target_, temp_;
    std::FILE* file_ = nullptr;
};

// Writes the display's picture (the logical screen's size, 16-bit 5:6:5
// pixels) as an 8-bit RGB PNG, or the 8-bit display's indexes as an
// indexed PNG with the palette last applied; false after saying why not.
bool write_screen(const Kernel& k, HeadlessHost& h, const std::string& path) {
    const std::uint32_t w = std::min<std::uint32_t>(k.logical.width, test::TestHost::kDisplayWidth);
    const std::uint32_t ht = std::min<std::uint32_t>(k.logical.height, test::TestHost::kDisplayHeight);
    const host::Display8bit* indexed = h.eight_bit();
    std::vector<std::uint8_t> pixels(std::size_t{w} * ht * (indexed != nullptr ? 1 : 3));
    std::array<std::uint8_t, 768> colours{};
    if (indexed != nullptr) {
        const host::DdPalette pal = indexed->palette();
        for (std::size_t i = 0; i < pal.size(); ++i) {
            colours[3 * i] = pal[i].red;
            colours[3 * i + 1] = pal[i].green;
            colours[3 * i + 2] = pal[i].blue;
        }
    }
    for (std::uint32_t y = 0; y < ht; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint16_t p = h.shown(k, static_cast<int>(x), static_cast<int>(y));
            if (indexed != nullptr) {
                pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(p);
                continue;
            }
            std::uint8_t* out = &pixels[(std::size_t{y} * w + x) * 3];
            out[0] = static_cast<std::uint8_t>((p >> 11 & 31) * 255 / 31);
            out[1] = static_cast<std::uint8_t>((p >> 5 & 63) * 255 / 63);
            out[2] = static_cast<std::uint8_t>((p & 31) * 255 / 31);
        }
    OutputFile out;
    if (!out.open(path)) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = ht;
    image.format = indexed != nullptr ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_RGB;
    image.colormap_entries = indexed != nullptr ? 256 : 0;
    const bool written = png_image_write_to_stdio(&image, out.get(), 0, pixels.data(), 0,
                                                  indexed != nullptr ? colours.data() : nullptr) != 0;
    // libpng's own words only when the file took what it was given.
    const bool file_ok = std::fflush(out.get()) == 0 && !std::ferror(out.get());
    return out.commit(written || !file_ok ? nullptr : image.message);
}

// Where the frame that ran out of its budget was: the entity and the position
// of the opcode it would have run next.
std::string budget_place(Kernel& k) {
    try {
        if (k.cur_entity == 0) return {};
        const Addr ctx = mem_object(k, k.cur_entity);
        const Addr prog = k.mem.get(ctx, Entity::program);
        return " (program " + host::cp437_to_utf8(con_entity_name(k, ctx)) + ", position " +
               std::to_string(k.pc - 1 - prog) + ")";
    } catch (const MemFault&) {
        return {};
    }
}

// Writes the main entity's variable area; false after saying why not.
bool write_globals(const Kernel& k, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        const Addr prog = k.mem.get(k.main_ctx, Entity::program);
        const std::uint32_t size = k.mem.get(prog, Program::var_size);
        const auto view = k.mem.bytes(k.main_ctx, size);
        bytes.assign(view.begin(), view.end());
    } catch (const MemFault& f) {
        say("cannot read the main entity's variables for " + path + ": " + f.describe());
        return false;
    }
    OutputFile out;
    if (!out.open(path)) return false;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out.get());
    return out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C and kill end the run at the next frame, its outputs written.
    platform::stop_signals_install();
    Options o;
    if (const std::string why = parse(argc, argv, o); !why.empty()) return usage(why);
    // No window of its own unless a video driver is asked for; offscreen
    // video still gives the accelerated build an OpenGL context, which the
    // software build has no use for.
    setenv("SDL_VIDEODRIVER", o.soft() ? "dummy" : "offscreen", 0);
    if (o.help) {
        std::cout << kUsageLine << kHelpText;
        return kRan;
    }
    if (const std::string why = unusable_dir(o.game); !why.empty()) {
        say("game directory " + o.game + ": " + why);
        return kFailed;
    }
    if (!o.cd.empty())
        if (const std::string why = unusable_dir(o.cd); !why.empty()) {
            say("CD directory " + o.cd + ": " + why);
            return kFailed;
        }
    // A FIFO or a device would block the loader or feed it without end.
    for (const std::string& dir : {o.game, o.cd}) {
        if (dir.empty()) continue;
        const auto main_io = host::FileService::resolve(dir, "main.io", true);
        struct stat st {};
        if (!main_io || stat(main_io->c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            say(main_io->string() + " is not a regular file");
            return kFailed;
        }
        break;
    }
    g_ticks_per_frame = o.ticks;
    g_budget = o.budget;

    OutputFile hashes;
    if (!o.hashes.empty()) {
        if (!hashes.open(o.hashes)) return kFailed;
        g_hashes = hashes.get();
    }

    OutputFile draws;
    if (!o.draws.empty()) {
        if (!draws.open(o.draws)) return kFailed;
        DrawCount::get().file = draws.get();
    }

    static HeadlessHost host(o.esc);
    g_host = &host;
    host.hashing = g_hashes != nullptr;
    // The game's own records, with the 3-D back end counted when asked.
    static test::VariantCopy twins(o.soft() ? soft_variant() : hwg_variant());
    if (DrawCount::get().file != nullptr) {
        DrawCount::get().game = twins.backend3d;
        twins.backend3d.begin = DrawCount::begin;
        twins.backend3d.draw = DrawCount::draw;
        twins.backend3d.end = DrawCount::end;
    }
    Kernel k(host.services(), twins.variant);
    // The duel, where the settings say (127.0.0.1 unless told otherwise).
    host::Duel duel(host::duel_settings_from_environment());
    duel.start();
    k.host.net = &duel;
    host.attach(k);
    host.watch(k);
    host.files.set_game_dir(o.game);
    if (!o.cd.empty()) {
        host.files.set_cd_dir(o.cd);
        host.open_cd(o.cd);
    }
    // A read that goes to the CD stops its track first.
    host.files.before_cd = [&k] { cd_stop_for_read(k); };

    init_n(0, 0, 0, 0);
    // The sound output of the game's start-up: the mixer's format, then the
    // stream.
    OutputFile wav_file;
    std::unique_ptr<WavRecorder> wav;
    if (!o.wav.empty()) {
        if (!wav_file.open(o.wav)) return kFailed;
        inisound_n(k, host::DSound::kBlock, platform::kDeviceRate, 1, 0);
        wav = std::make_unique<WavRecorder>(k, wav_file.get());
        if (!wav->start()) {
            say("the sound output could not be made");
            return kFailed;
        }
        g_wav = wav.get();
    }
    const std::uint32_t block_size = 6'600'000;
    const Addr block = k.mem.map(block_size, "game memory block");
    host.open_display(k, o.flip, static_cast<std::uint32_t>(o.mode), o.soft());
    if (!o.soft()) host.open_device3d(k);
    const Addr screen = host.locklog();
    host.unlocklog();
    k.on_frame_end = end_frame;
    k.frame_limit = static_cast<std::int64_t>(o.frames);
    k.leave_request = &platform::stop_flag();
    k.op_budget = o.budget;
    // The software build hands over the pitch as its start-up does.
    const std::uint32_t pitch =
        o.soft() ? host::run_pitch(o.mode == 1 ? 1 : 0, host.display().ploglarg) : host.display().ploglarg;
    run_n(k, block, block_size, screen, o.run_mode(), pitch);

    const std::uint32_t frames = k.frame_count;
    duel.end();
    if (k.op_budget_spent)
        say("frame " + std::to_string(frames + 1) + " ran its budget of " + std::to_string(o.budget) +
            " opcodes without yielding" + budget_place(k));
    host.finish();
    if (k.main_ctx == 0) {
        say("main could not be loaded");
        return kFailed;
    }
    bool wrote = o.globals.empty() || write_globals(k, o.globals);
    if (!o.screen.empty()) wrote = write_screen(k, host, o.screen) && wrote;
    if (g_hashes != nullptr) {
        if (!host.renderer().empty()) std::fprintf(g_hashes, "renderer: %s\n", host.renderer().c_str());
        std::fputs(g_hash_lines.c_str(), g_hashes);
        g_hashes = nullptr;
        wrote = hashes.commit() && wrote;
    }
    if (g_wav != nullptr) {
        g_wav->finish();
        g_wav = nullptr;
        wrote = wav_file.commit() && wrote;
    }
    if (DrawCount::get().file != nullptr) {
        DrawCount::get().file = nullptr;
        wrote = draws.commit() && wrote;
    }

    const char* stopped = "left";
    int status = kRan;
    if (k.op_budget_spent) {
        stopped = "budget";
        status = kOverBudget;
    } else if (k.faulted) {
        stopped = "fault";
        status = kFault;
    } else if (const int sig = platform::stop_signal(); sig != 0) {
        stopped = "signal";
        status = platform::stop_status(sig);
    } else if (k.frame_limit == 0 && frames == o.frames) {
        stopped = "frames";
    }
    std::cout << "frames: " << frames << " stopped: " << stopped << std::endl;
    if (!std::cout) return kFailed;
    return wrote ? status : kFailed;
}
