// A game program as its host runs it. Each host service is a module behind
// a small interface of its own; the modules that serve the kernel (input,
// sound, timer, screen) implement the kernel's interfaces of kernel/host.h
// themselves, so the kernel calls the module and nothing forwards between.
// The start-up and the shutdown call each module directly. A program's
// record names its start-up and shutdown, its renderer character, the
// module each service comes from and the game's twins it runs: the two
// builds differ in nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "kernel/host.h"

namespace orvane {
struct Variant;
namespace platform {
class VideoWindow;
struct InputEvent;
}  // namespace platform
}  // namespace orvane

namespace orvane::host {

struct GameHost;

// The game's window: made (false: no window could be had), shown with the
// focus, the cursor hidden, closed; the messages waiting in its queue taken
// (main thread; the keyboard poll takes them); what the display shows on.
class WindowModule {
public:
    virtual ~WindowModule() = default;
    virtual bool open() = 0;
    virtual void show() = 0;
    virtual void hide_cursor() = 0;
    virtual void close() = 0;
    virtual void pump() = 0;
    virtual platform::VideoWindow* video() { return nullptr; }
};

// Keyboard, mouse and joysticks: the keyboard and mouse started (the mouse
// start's result) and ended; the joysticks started (the sticks found, as
// bits 1 and 2; present ones set theconfig bits 0 and 1); the input events
// and the focus changes that the window's pump hands over.
class InputModule : public HostInput {
public:
    virtual bool start() = 0;
    virtual void end() = 0;
    virtual std::int32_t start_joysticks() = 0;
    virtual void take_event(const platform::InputEvent& e) = 0;
    virtual void take_focus(bool gained) = 0;
};

// CD audio: started, a playing track stopped before a read from the CD,
// ended; the device's commands and its track's next frames (timer thread).
class CdModule {
public:
    virtual ~CdModule() = default;
    virtual bool start() = 0;
    virtual void stop_track() = 0;
    virtual void end() = 0;
    virtual std::int32_t command(std::int32_t, std::int32_t, std::int32_t) { return 0; }
    virtual bool render(std::span<std::int16_t>) { return false; }
};

// The audio mixer's lines: started, their four volumes set, ended.
class MixerModule {
public:
    virtual ~MixerModule() = default;
    virtual bool start() = 0;
    virtual void set_volumes(int, int, int, int) = 0;
    virtual void end() = 0;
};

// The sound output: the kernel's mixer started in the output's format; the
// output stream started and ended; its refill from the main thread between
// the pieces of a long read; its refill on each tick (timer thread); the
// end of a movie's sound stream.
class SoundModule : public HostAudio {
public:
    virtual void start_mixer() = 0;
    virtual bool start() = 0;
    virtual void end() = 0;
    virtual void refill_now() = 0;
    virtual void refill() = 0;
    virtual void end_stream() = 0;
};

// The 17 ms timer: started (false: it cannot tick), ended; whether a clock
// of its own counts the ticks now. Its spin is the kernel's busy-wait step.
class TimerModule : public HostTimer {
public:
    virtual bool start() = 0;
    virtual void end() = 0;
    virtual bool ticking() const = 0;
};

// The duel: the kernel's network services, started and ended.
class DuelModule : public HostNet {
public:
    virtual void start() = 0;
    virtual void end() = 0;
};

// The display: started in the host's mode (false: no surfaces to draw on),
// the back page unlocked and the display ended at the shutdown; shown
// again when another thread drew on it (main thread); the desktop given
// the screen while the game is inactive; the logical mode it runs now.
// The display's back buffer as the 3-D device reads and writes it, under
// its lock: its pixels, pitch in bytes, width and height.
using BackBufferUse = std::function<void(Addr pixels, std::uint32_t pitch, std::uint16_t width, std::uint16_t height)>;

class ScreenModule : public HostDisplay {
public:
    // False, and `use` not called, without a back buffer.
    virtual bool with_back_buffer(const BackBufferUse&) { return false; }
    virtual bool start() = 0;
    virtual void unlockbac() = 0;
    virtual void end() = 0;
    virtual void refresh() {}
    virtual void show_desktop(bool) {}
    virtual std::uint32_t logical_mode() const = 0;
};

// The 3-D device: started after the display (true: it is there, and the
// scripts are told so), tested, ended; its free texture memory in bytes; the palette (256 RGB
// triples, 6-bit components) for its textures, from any thread.
class Device3D {
public:
    virtual ~Device3D() = default;
    virtual bool start() = 0;
    virtual void test() = 0;
    virtual void end() = 0;
    virtual std::uint32_t free_memory() const { return 0; }
    // Chooses the display driver, before the display starts.
    virtual void choose_display_driver() {}
    virtual void palette(const std::uint8_t*, std::uint8_t) {}
    // A sky the device draws behind its frame: true when the 2-D sky is
    // not to be drawn.
    virtual bool skyparam(const SkyParam&) { return false; }
};

struct Program {
    const char* name = nullptr;  // "_hwg" or "_start"
    // The renderer character handed to the kernel.
    char accel = 0;
    // The start-up (its command line; the exit status) and the shutdown.
    int (*start)(GameHost& h, int argc, const char* const* argv) = nullptr;
    bool (*shutdown)(GameHost& h) = nullptr;
    // Each service's module, made for the host that owns it.
    std::unique_ptr<WindowModule> (*window)(GameHost& h) = nullptr;
    std::unique_ptr<InputModule> (*input)(GameHost& h) = nullptr;
    std::unique_ptr<CdModule> (*cd)(GameHost& h) = nullptr;
    std::unique_ptr<MixerModule> (*mixer)(GameHost& h) = nullptr;
    std::unique_ptr<SoundModule> (*sound)(GameHost& h) = nullptr;
    std::unique_ptr<TimerModule> (*timer)(GameHost& h) = nullptr;
    std::unique_ptr<DuelModule> (*duel)(GameHost& h) = nullptr;
    std::unique_ptr<ScreenModule> (*screen)(GameHost& h) = nullptr;
    // None in a program without a 3-D device.
    std::unique_ptr<Device3D> (*device3d)(GameHost& h) = nullptr;
    // The game's twins.
    const Variant* game = nullptr;
};

// Every slot a program must fill (the 3-D device is optional), for the
// check that a record is complete.
template <class Fn>
void program_for_each_slot(const Program& p, Fn&& fn) {
#define ORVANE_SLOT(name) fn(#name, p.name != nullptr)
    ORVANE_SLOT(name); ORVANE_SLOT(start); ORVANE_SLOT(shutdown);
    ORVANE_SLOT(window); ORVANE_SLOT(input); ORVANE_SLOT(cd); ORVANE_SLOT(mixer); ORVANE_SLOT(sound);
    ORVANE_SLOT(timer); ORVANE_SLOT(duel); ORVANE_SLOT(screen); ORVANE_SLOT(game);
#undef ORVANE_SLOT
    fn("accel", p.accel != 0);
}

}  // namespace orvane::host
