// The game program's start-up and shutdown, shared by both builds: every
// host module started in its order, the configuration read, the game
// memory block handed to the kernel, and the shutdown in a fixed order.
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
#include "host/log.h"
#include "host/program.h"
#include "host/setup_read.h"
#include "kernel/kernel.h"
#include "kernel/variant.h"

namespace orvane::host {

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

// The file service as the kernel's file interface.
class GameFiles final : public FileService, public HostFiles, public HasFileService {
public:
    FileService& file_service() override { return *this; }
    std::int32_t dos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                     std::uint32_t ptr) override {
        return Wdos(mem, code, mode, handle, count, ptr);
    }
};

// The host's state, its modules (made by the program, owned here) and the
// kernel they serve; a test builds one fresh.
struct GameHost final {
    explicit GameHost(const Program& p);
    ~GameHost();
    GameHost(const GameHost&) = delete;
    GameHost& operator=(const GameHost&) = delete;

    // A line of "_error.txt".
    void werror(std::string_view text) const;

    const Program& program;
    const Variant& variant;
    std::filesystem::path game_dir;
    // The log stays in the game directory, whichever directory the file
    // service last read from.
    GameLog log{game_dir};
    GameFiles files;

    // The first character of the command line.
    std::int32_t cmd_install = 0, cmd_c = 0, cmd_setup = 0;  // 'I', 'C', 'S'
    int start_mapping = -1;

    std::uint16_t language = 0;
    std::string cd_path = "d:\\";
    SetupBuffer setup;
    std::int32_t cd_class = -1;
    // The timer thread reads soundon and noitsound.
    TimerShared<std::int32_t> soundon{0}, noitsound{0};
    std::int32_t running = 0;
    std::int32_t fflip = 0, accel = 0;
    std::uint16_t theconfig = 0;
    std::uint64_t physical = 0;
    Addr lpRam = 0;
    std::uint32_t allocram = 0;
    Addr plogic = 0;
    std::uint32_t ploglarg = 640;  // the work screen's pitch in the 320x200 mode
    std::uint32_t ddmode = 1;

    // The 17 ms tick counter of the host, counted on the timer thread.
    TimerShared<std::uint32_t> ticks{0};
    // Between the kernel's start and its return: a signal to end the
    // program unwinds the kernel from the host's waits.
    bool in_kernel = false;

    // What the machine gives; tests put fakes in their place.
    std::function<WaveProbe()> wave_probe;
    std::function<std::uint64_t()> physical_memory;
    std::function<std::optional<Addr>(std::uint32_t)> allocate;  // none: refused
    int (*run)(Kernel&, Addr, std::uint32_t, Addr, std::uint32_t, std::uint32_t) = run_n;

    // The modules. The kernel calls the input, sound, timer and screen
    // modules directly; they go before the kernel they serve.
    std::unique_ptr<WindowModule> window;
    std::unique_ptr<InputModule> input;
    std::unique_ptr<CdModule> cd;
    std::unique_ptr<MixerModule> mixer;
    std::unique_ptr<SoundModule> sound;
    std::unique_ptr<TimerModule> timer;
    std::unique_ptr<DuelModule> duel;
    std::unique_ptr<ScreenModule> screen;
    std::unique_ptr<Device3D> device3d;  // none in a program without one

    Kernel k;
};

// The program: start-up, the kernel's run, the shutdown; the exit status.
int WinMain(GameHost& h, int argc, const char* const* argv);
// The same with another reading of the configuration in place of WSetup's
// (the software build's launcher).
int WinMain_with(GameHost& h, int argc, const char* const* argv, bool (*setup)(GameHost&));
bool Wendsys(GameHost& h);
// From the host's waits and polls on the main thread: when a signal asked
// the program to end, the kernel leaves as at the main entity's death, and
// the shutdown follows.
void leave_if_asked(GameHost& h);

void game_command_letter(GameHost& h, int argc, const char* const* argv);
bool WSetup(GameHost& h);
std::int32_t WIniSpeed(GameHost& h);
void WIniMem(GameHost& h);
void WEndMem(GameHost& h);

// The language word of a language identifier; `current` when none of the
// three languages.
std::uint16_t language_word(std::uint16_t lang_id, std::uint16_t current);
// The game memory block's size for the machine's physical memory.
std::uint32_t mem_size_for(std::uint64_t physical);
// The mode word handed to run_n, and the pitch with it.
std::uint32_t run_mode_word(std::uint32_t ddmode, std::int32_t fflip, char accel);
std::uint32_t run_pitch(std::uint32_t ddmode, std::uint32_t ploglarg);

// Starts a program as "name arguments" would, in the game directory:
// "name.exe" is the built program "name" in the program's own directory or
// else in the game directory, never one found through PATH. The arguments
// are split at blanks. The child's pid, or -1.
pid_t exec(const std::filesystem::path& program_dir, const std::filesystem::path& game_dir, std::string_view name,
           std::string_view arguments);

}  // namespace orvane::host
