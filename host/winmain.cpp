#include "host/winmain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <new>
#include <span>
#include <stdexcept>

#include "host/alert.h"
#include "host/log.h"
#include "host/timer.h"
#include "platform/named_lock.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "platform/wave.h"

namespace orvane::host {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSpeedBlock = 400'000, kSpeedWarmUp = 110'000, kSpeedTimed = 300'000;
constexpr std::uint16_t kHiresPitch = 640 * 3;

constexpr const char* kMemoryFallbackText =
    "Memory allocation of 13 Mbytes has failed because "
    "too many applications are running and using memory. "
    "This could also comes from a too limited free space "
    "onto your hard disk for memory swapping.\n\n\n"
    "The game has allocated 7 Mbytes only. The game should run properly, "
    "but with some additionnal accesses to the CD.\n\n"
    "Do you want to continue the game ?";

WaveProbe probe_device() {
    const platform::WaveFormats w = platform::wave_formats();
    if (!w.device) return WaveProbe::None;
    if (w.stereo16) return WaveProbe::Stereo16;
    return w.mono8 ? WaveProbe::Mono8 : WaveProbe::None;
}

// The CD directory that the recorded path names: relative to the game
// directory, and none when it names no directory here ("d:\" never does).
fs::path cd_directory(const fs::path& game_dir, const std::string& path) {
    if (path.empty()) return {};
    const fs::path p = fs::path(path).is_absolute() ? fs::path(path) : game_dir / path;
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : fs::path{};
}

// Every module a program names, or the host cannot be made.
const Program& complete(const Program& p) {
    program_for_each_slot(p, [](const char* slot, bool filled) {
        if (!filled) throw std::invalid_argument(std::string("program: no ") + slot);
    });
    return p;
}

}  // namespace

GameHost::GameHost(const Program& p)
    : program(complete(p)),
      variant(*p.game),
      window(p.window(*this)),
      input(p.input(*this)),
      cd(p.cd(*this)),
      mixer(p.mixer(*this)),
      sound(p.sound(*this)),
      timer(p.timer(*this)),
      duel(p.duel(*this)),
      screen(p.screen(*this)),
      device3d(p.device3d != nullptr ? p.device3d(*this) : nullptr),
      k(KernelHost{&log, timer.get(), &files, input.get(), screen.get(), sound.get(), duel.get()}, *p.game) {
    wave_probe = probe_device;
    physical_memory = platform::physical_memory;
    allocate = [this](std::uint32_t size) -> std::optional<Addr> {
        try {
            return k.mem.map(size, "game memory block");
        } catch (const MemFault&) {
        } catch (const std::bad_alloc&) {
        }
        return std::nullopt;
    };
    // The stream is refilled between the pieces of a long read, with the
    // timer's own refill paused meanwhile.
    files.sound_now = [this] { Wsoundnow(*this); };
    files.before_cd = [this] { cd->stop_track(); };
    files.refused = [this](const fs::path& p) { werror(p.filename().string() + " is not a regular file"); };
}

// The timer's thread ticks the kernel and the sound output mixes from it:
// both end before it does, and the other modules with them.
GameHost::~GameHost() {
    timer.reset();
    sound.reset();
    device3d.reset();
    screen.reset();
    duel.reset();
    mixer.reset();
    cd.reset();
    input.reset();
    window.reset();
}

// The log and its deletes stay in the game directory, whichever directory
// the file service last read from.
void GameHost::werror(std::string_view text) const { host::werror(game_dir, text); }

void game_command_letter(GameHost& h, int argc, const char* const* argv) {
    const char c = argc > 1 && argv[1] != nullptr ? argv[1][0] : 0;
    h.cmd_install = c == 'I';
    h.cmd_c = c == 'C';
    h.cmd_setup = c == 'S';
}

std::uint16_t language_word(std::uint16_t lang_id, std::uint16_t current) {
    switch (lang_id) {
        case 0x407: case 0x807: case 0xC07: return LANG_GERMAN;
        case 0x409: case 0x809: return LANG_ENGLISH;
        case 0x40C: case 0x80C: case 0xC0C: case 0x100C: return LANG_FRENCH;
        default: return current;
    }
}

bool WSetup(GameHost& h) {
    h.language = language_word(platform::user_language_id(), h.language);

    h.files.hdpath();
    if (const std::int32_t f = h.files.open_here(kCdPathFile); f >= 0) {
        std::array<std::uint8_t, kCdPathMax> buf{};
        const std::int32_t n = h.files.read(f, buf);
        h.files.close(f);
        const auto got = static_cast<std::size_t>(std::max(n, 0));
        const auto end = std::find(buf.begin(), buf.begin() + got, 0);
        h.cd_path.assign(buf.begin(), end);
    } else {
        h.cd_path = "d:\\";
        if (!h.cmd_install)
            alert("Game directory not found!\nPlease abort and then launch the  _setup.exe  program.",
                  ALERT_CONTINUE_ASK);
    }
    h.files.set_cd_dir(cd_directory(h.game_dir, h.cd_path));

    h.setup = setup_buffer_load(h.files, h.wave_probe());
    h.cd_class = setup_cd_class(h.setup);
    h.fflip = 1;
    h.accel = static_cast<unsigned char>(h.program.accel);
    return true;
}

std::int32_t WIniSpeed(GameHost& h) {
    if (h.cd_class == -1) {
        h.cd_class = 1;
        h.files.hdpath();
        if (const std::int32_t f = h.files.open_here(kSpeedFile); f >= 0) {
            h.files.close(f);
        } else if (!FileService::resolve(h.game_dir, kSpeedFile, true) && h.files.cdpath()) {
            // A name in the game directory that could not be opened (not a
            // regular file) is no reason to time the CD.
            if (const std::int32_t c = h.files.open_here(kSpeedFile); c >= 0) {
                std::vector<std::uint8_t> block;
                try {
                    block.resize(kSpeedBlock);
                } catch (const std::bad_alloc&) {
                }
                if (!block.empty()) {
                    // A file read before would come from memory at any
                    // drive's speed.
                    h.files.drop_cache(c);
                    // Both reads go to the block's start: the second does not
                    // fit after the first.
                    // A file too short for either read times nothing: the
                    // class stays the default one.
                    if (h.files.read(c, std::span(block.data(), kSpeedWarmUp)) ==
                        static_cast<std::int32_t>(kSpeedWarmUp)) {
                        const std::uint32_t t0 = h.ticks.load();
                        const std::int32_t got = h.files.read(c, std::span(block.data(), kSpeedTimed));
                        if (got == static_cast<std::int32_t>(kSpeedTimed)) h.cd_class = speed_class(h.ticks.load() - t0);
                    }
                }
                h.files.close(c);
            }
        }
        h.files.hdpath();
    }
    if (h.cd_class >= 1 && h.cd_class <= 3) h.theconfig |= static_cast<std::uint16_t>(h.cd_class << 6);
    return h.cd_class - 1;
}

std::uint32_t mem_size_for(std::uint64_t physical) {
    const std::uint64_t want = physical > kMemLeftToSystem ? physical - kMemLeftToSystem : 0;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(want, kMemMin, kMemMax));
}

void WIniMem(GameHost& h) {
    h.physical = h.physical_memory();
    std::uint32_t size = mem_size_for(h.physical);
    std::optional<Addr> block = h.allocate(size);
    if (!block) {
        size = kMemMin;
        block = h.allocate(size);
        if (block)
            alert(kMemoryFallbackText, ALERT_CONTINUE);
        else
            alert("Not enough memory available.", ALERT_FATAL);
    }
    // Mapped memory is resident: the lock of the original has nothing to do.
    h.lpRam = block.value_or(0);
    h.allocram = block ? size : 0;
}

// The block stays in the kernel's space, which lives as long as the process.
void WEndMem(GameHost& h) {
    h.lpRam = 0;
    h.allocram = 0;
}

std::uint32_t run_mode_word(std::uint32_t ddmode, std::int32_t fflip, char accel) {
    const std::uint32_t a = static_cast<std::uint32_t>(static_cast<unsigned char>(accel)) << 16;
    if (ddmode == 0) return 0 + 0x100 + a;
    return ddmode + a + (fflip ? 0x100 : 0);
}

std::uint32_t run_pitch(std::uint32_t ddmode, std::uint32_t ploglarg) { return ddmode == 0 ? ploglarg : kHiresPitch; }

void leave_if_asked(GameHost& h) {
    if (h.in_kernel && platform::stop_signal() != 0) vm_abort(h.k);
}

namespace {

// Without "main.io" the kernel's report of it waits for a key on a screen
// that nobody may be looking at: it is said on standard error and in the log
// first.
void say_missing_main(const GameHost& h) {
    for (const fs::path& dir : {h.game_dir, h.files.cd_dir()})
        if (!dir.empty() && FileService::resolve(dir, "main.io", true)) return;
    const std::string line = "main.io is not in the game directory " + h.game_dir.string() +
                             (h.files.cd_dir().empty() ? "" : " nor in the CD directory " + h.files.cd_dir().string());
    h.werror(line);
    std::fprintf(stderr, "%s: %s\n", h.program.name, line.c_str());
}

}  // namespace

int WinMain(GameHost& h, int argc, const char* const* argv) { return WinMain_with(h, argc, argv, WSetup); }

int WinMain_with(GameHost& h, int argc, const char* const* argv, bool (*setup)(GameHost&)) {
    game_command_letter(h, argc, argv);
    h.k.leave_request = &platform::stop_flag();
    h.start_mapping = platform::named_lock_take(kStartMapping);
    // The game directory is where the program was started (unless the host
    // was given one); nothing changes the process's directory afterwards.
    if (h.game_dir.empty()) {
        std::error_code ec;
        h.game_dir = fs::current_path(ec);
    }
    h.files.set_game_dir(h.game_dir);
    h.window->open();
    werror_clear(h.game_dir);
    h.werror("wininit ok");
    if (!setup(h)) return 0;
    h.theconfig = 0;
    h.soundon = h.setup.sound() == SetupRecord::SOUND_ON;
    h.input->start();
    h.werror("inikey ok");
    h.running = 1;
    h.cd->start();
    if (!h.mixer->start())
        alert("Audio Mixer driver initialisation has failed! Check your configuration.", ALERT_CONTINUE_ASK);
    h.noitsound = 1;
    if (h.soundon) {
        h.sound->start_mixer();
        h.werror("inisound_n ok");
        if (!h.sound->start())
            alert("Sound initialisation (DirectX driver) has failed! Check your configuration.", ALERT_CONTINUE_ASK);
        h.werror("DSinisound ok");
    }
    if (!h.timer->start()) alert("Timer initialisation has failed!", ALERT_CONTINUE_ASK);
    WIniSpeed(h);
    h.input->start_joysticks();
    h.duel->start();
    WIniMem(h);
    if (h.lpRam == 0) return kAlertExitStatus;  // the fatal alert was answered otherwise
    h.mixer->set_volumes(127, 127, 127, 127);
    h.window->show();
    if (!h.screen->start())
        alert("Screen initialisation (with DirectX) has failed! Check your configuration.", ALERT_FATAL);
    h.window->show();
    h.window->hide_cursor();
    init_n(0, 0, 0, 0);
    // The 3-D bit tells the scripts that the device is there: only a device
    // that started sets it.
    if (h.device3d && h.device3d->start()) {
        h.device3d->test();
        h.theconfig |= 2048;
    }
    h.noitsound = 0;
    h.plogic = h.screen->locklog();
    h.screen->unlocklog();
    h.k.theconfig = h.theconfig;
    say_missing_main(h);
    // A signal during the start-up skips the game and goes to the shutdown.
    if (platform::stop_signal() == 0) {
        h.in_kernel = true;
        h.run(h.k, h.lpRam, h.allocram, h.plogic, run_mode_word(h.ddmode, h.fflip, static_cast<char>(h.accel)),
              run_pitch(h.ddmode, h.ploglarg));
        h.in_kernel = false;
    }
    werrorv(h.game_dir, "kernel left after frames: ", h.k.frame_count);
    Wendsys(h);
    // Ended by a signal, the program says so in its status.
    if (const int sig = platform::stop_signal(); sig != 0) return platform::stop_status(sig);
    return 0;
}

bool Wendsys(GameHost& h) {
    h.screen->unlockbac();
    h.screen->unlocklog();
    if (h.device3d) h.device3d->end();
    h.duel->end();
    h.timer->end();
    if (h.soundon) h.sound->end();
    WEndMem(h);
    h.mixer->end();
    h.cd->end();
    h.input->end();
    h.screen->end();
    h.window->close();
    return true;
}

pid_t exec(const fs::path& program_dir, const fs::path& game_dir, std::string_view name, std::string_view arguments) {
    const fs::path dirs[] = {program_dir, game_dir};
    const fs::path program = platform::find_program(dirs, name);
    if (program.empty()) return -1;
    platform::SpawnOptions o;
    o.directory = game_dir;
    return platform::spawn(program, platform::split_arguments(arguments), o);
}

}  // namespace orvane::host
