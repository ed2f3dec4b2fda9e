// The game program's start-up and shutdown, shared by both builds: every
// host service started in its order through the build's service slots, the
// configuration read, the game memory block handed to the kernel, and the
// shutdown in a fixed order.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"
#include "host/services.h"
#include "host/setup_read.h"
#include "kernel/kernel.h"

namespace orvane::host {

struct DSound;
struct Window;
class Display;
class Timer;
struct InputDevices;

inline constexpr std::string_view kStartMapping = "OrvaneStart";
inline constexpr std::string_view kCdPathFile = "_start.cdp";
inline constexpr std::string_view kSpeedFile = "s.tst";
inline constexpr std::size_t kCdPathMax = 256;

// The language words: German, English, French.
inline constexpr std::uint16_t LANG_GERMAN = 0x407, LANG_ENGLISH = 0x809, LANG_FRENCH = 0x40C;

// The game memory block's size from the machine's memory, and the size
// tried when that one cannot be had.
inline constexpr std::uint32_t kMemMin = 6'600'000, kMemMax = 18'000'000;
inline constexpr std::uint64_t kMemLeftToSystem = 1'000'000;

// The host's module state and the kernel it serves; a test builds one fresh.
struct GameHost final : HostLog, HostTimer, HostFiles, HostInput, HostDisplay, HostAudio {
    explicit GameHost(const Variant& v);
    GameHost(const GameHost&) = delete;
    GameHost& operator=(const GameHost&) = delete;

    // The kernel's interfaces.
    void log(std::string_view line) override;
    void spin() override;
    std::int32_t dos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                     std::uint32_t ptr) override;
    void io_scan(Kernel& k) override;
    std::uint8_t io_inkey(Kernel& k) override;
    bool io_keydown(Kernel& k, std::uint8_t code) override;
    std::uint16_t io_shift(Kernel& k) override;
    void io_idle(Kernel& k) override;
    void io_mouse(Kernel& k, MouseState& m) override;
    void io_setmouse(std::int32_t x, std::int32_t y) override;
    std::uint8_t joy_read(int stick) override;
    char sound_setting() const override { return setup.sound(); }
    int inistream(std::uint32_t block, std::uint32_t divisor, Addr source) override;
    int feedstream(Addr source, std::uint32_t length) override;
    // The screen services, through the build's slots.
    Addr locklog() override { return svc.locklog(*this); }
    void unlocklog() override { svc.unlocklog(*this); }
    Addr lockphy() override { return svc.lockphy(*this); }
    void unlockphy() override { svc.unlockphy(*this); }
    bool fentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        return svc.fentotv(*this, x1, y1, x2, y2);
    }
    bool tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        return svc.tvtofen(*this, x1, y1, x2, y2);
    }
    Addr video(std::uint32_t mode) override { return svc.video(*this, mode); }
    Addr fliptv() override { return svc.fliptv(*this); }
    void setpalette(const std::uint8_t* palette) override { svc.setpalette(*this, palette); }
    std::uint8_t colour_bits() const override { return svc.colour_bits(*this); }

    // A line of "_error.txt".
    void werror(std::string_view text) const;

    const Variant& variant;
    const HostServices& svc;
    FileService files;
    std::filesystem::path game_dir;

    // The first character of the command line.
    std::int32_t cmd_install = 0, cmd_c = 0, cmd_setup = 0;  // 'I', 'C', 'S'
    int start_mapping = -1;

    std::uint16_t language = 0;
    std::string cd_path = "d:\\";
    SetupBuffer setup;
    std::int32_t cd_class = -1;
    // The timer thread reads soundon and noitsound.
    std::atomic<std::int32_t> soundon{0}, noitsound{0};
    std::int32_t running = 0;
    std::int32_t fflip = 0, accel = 0;
    std::uint16_t theconfig = 0;
    std::uint64_t physical = 0;
    Addr lpRam = 0;
    std::uint32_t allocram = 0;
    Addr plogic = 0;
    std::uint32_t ploglarg = 640;  // the work screen's pitch in the 320x200 mode
    std::uint32_t ddmode = 1;
    Addr work_screen = 0;  // the display's work screen in the kernel's space

    // The 17 ms tick counter of the host.
    std::atomic<std::uint32_t> ticks{0};

    // The window, the 17 ms timer and the display, made by the build's
    // services that start them.
    std::shared_ptr<Window> window;
    std::shared_ptr<Timer> timer;
    std::shared_ptr<Display> display;
    // The keyboard, mouse and joysticks, made by their start.
    std::shared_ptr<InputDevices> input;

    // What the machine gives; tests put fakes in their place.
    std::function<WaveProbe()> wave_probe;
    std::function<std::uint64_t()> physical_memory;
    std::function<std::optional<Addr>(std::uint32_t)> allocate;  // none: refused
    int (*run)(Kernel&, Addr, std::uint32_t, Addr, std::uint32_t, std::uint32_t) = run_n;

    Kernel k;
    // The sound output, from DSinisound on; it goes before the kernel it
    // mixes from.
    std::shared_ptr<DSound> dsound;
};

// The program: start-up, the kernel's run, the shutdown; the exit status.
int WinMain(GameHost& h, int argc, const char* const* argv);
bool Wendsys(GameHost& h);

void game_command_letter(GameHost& h, int argc, const char* const* argv);
bool WSetup(GameHost& h);
std::int32_t WIniSpeed(GameHost& h);
void WIniMem(GameHost& h);
void WEndMem(GameHost& h);

// The language word of a language identifier; `current` when none of the
// three languages.
std::uint16_t language_word(std::uint16_t lang_id, std::uint16_t current);
// The CD-speed class of the ticks that 300,000 bytes took.
std::int32_t speed_class(std::uint32_t ticks);
// The game memory block's size for the machine's physical memory.
std::uint32_t mem_size_for(std::uint64_t physical);
// The mode word handed to run_n, and the pitch with it.
std::uint32_t run_mode_word(std::uint32_t ddmode, std::int32_t fflip, char accel);
std::uint32_t run_pitch(std::uint32_t ddmode, std::uint32_t ploglarg);

// Starts a program as "name arguments" would: "name.exe" is the built
// program "name" in the program's own directory or else in the game
// directory, never one found through PATH. The arguments are split at
// blanks. The child's pid, or -1.
pid_t exec(const std::filesystem::path& program_dir, const std::filesystem::path& game_dir, std::string_view name,
           std::string_view arguments);

}  // namespace orvane::host
