// What the kernel needs of its host, as a few small interfaces by
// subsystem. The game host's modules (its log, file service, input, timer,
// display and sound output) each implement their own, and the test host
// implements them all, driving the timer and the input by hand. The kernel
// holds one KernelHost, a record of the interfaces, and calls nothing else
// outside.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/memory.h"

namespace orvane {

struct Kernel;
struct MouseState;  // kernel/input.h

// One line of the kernel's reports, for a run without a screen, and the
// news of every error report just before it waits for its key.
class HostLog {
public:
    virtual ~HostLog() = default;
    virtual void log(std::string_view line) = 0;
    virtual void error_reported(KernelError) {}
};

// The 17 ms timer: one step of a busy-wait on it (the speed calibration
// counts these steps), and one step of a wait that has nothing to do but
// let the next tick come (the frame pacing), which may give the processor
// away until then.
class HostTimer {
public:
    virtual ~HostTimer() = default;
    virtual void spin() {}
    virtual void wait() { spin(); }
};

// The DOS-style file service: code, mode or method, handle, count (or the
// high half of a seek offset), buffer or name address (or the low half of a
// seek offset). Results as the service gives them. The drive query asks
// whether a drive letter ('A' to 'Z') is present.
class HostFiles {
public:
    virtual ~HostFiles() = default;
    virtual std::int32_t dos(Memory& mem, std::uint8_t code, std::uint8_t mode, std::int32_t handle,
                             std::uint32_t count, std::uint32_t ptr) = 0;
    virtual bool drive_present(std::uint8_t) { return true; }
};

// Keyboard, mouse and joysticks. The calls take the kernel they serve: the
// keyboard poll posts its events into its KeyQueue (key_post_event) and
// keeps its debug key byte, the mouse read posts the button changes.
class HostInput {
public:
    virtual ~HostInput() = default;
    // Keyboard: poll it (posting its events and keeping the debug key);
    // poll, then the KeyCode of the key held last (0 none); whether a key is
    // held; the ShiftMask.
    virtual void io_scan(Kernel&) {}
    virtual std::uint8_t io_inkey(Kernel& k) {
        io_scan(k);
        return 0;
    }
    virtual bool io_keydown(Kernel&, std::uint8_t) { return false; }
    virtual std::uint16_t io_shift(Kernel&) { return 0; }
    // One turn of a wait for a key that found none yet: the game's host lets
    // its window breathe, the test host answers from its script.
    virtual void io_idle(Kernel&) {}
    // Mouse: position in logical pixels and button bits; a failed read
    // leaves `m` as it was. The position is set through io_setmouse.
    virtual void io_mouse(Kernel&, MouseState&) {}
    virtual void io_setmouse(std::int32_t, std::int32_t) {}
    // A joystick's JoyBits (stick 0 or 1), 0 when absent.
    virtual std::uint8_t joy_read(int) { return 0; }
};

// A sky handed to the display's back end: first-segment width, start
// column, top row and the clip window it covers.
struct SkyParam {
    std::int16_t first_width = 0, start_column = 0, top = 0;
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Addr image = 0;  // the panorama
};

// The display and the 3-D device.
class HostDisplay {
public:
    virtual ~HostDisplay() = default;
    // Free texture memory of the 3-D device in bytes; 0 without one.
    virtual std::uint32_t free_texture_memory() const { return 0; }

    // The screen services of the 2-D layer and the screen copies. A lock
    // answers the surface's pixels, 0 when the descriptor's pointer stands
    // (the physical screen: 0 when there is no display to draw on).
    virtual Addr locklog() { return 0; }
    virtual void unlocklog() {}
    virtual Addr lockphy() { return 0; }
    virtual void unlockphy() {}
    // The same lock for the timer thread, which must never wait for the
    // main thread's drawing: false, and nothing locked, while the display
    // is held elsewhere.
    virtual bool try_lockphy(Addr& pixels) {
        pixels = lockphy();
        return true;
    }
    // Work the back end can do itself: true when it did (an object of a 2-D
    // screen and its clipped box, the sky, a rectangle copied either way).
    virtual bool drawobj(Addr, Addr, std::int16_t, std::int16_t, std::int16_t, std::int16_t) { return false; }
    virtual bool skyparam(const SkyParam&) { return false; }
    virtual bool fentotv(std::int16_t, std::int16_t, std::int16_t, std::int16_t) { return false; }
    virtual bool tvtofen(std::int16_t, std::int16_t, std::int16_t, std::int16_t) { return false; }
    // What the rectangles copied to the display since the last call changed
    // reaches the screen: once for all of a frame's copies (a flip shows
    // its page by itself).
    virtual void show() {}
    // Pixels drawn straight into the display (a movie frame, logical
    // rectangle inclusive) reach the screen at once.
    virtual void show_drawn(std::int16_t, std::int16_t, std::int16_t, std::int16_t) { show(); }
    // The mode switch and the page flip: the work screen's new pixels, 0
    // when they stay where they are.
    virtual Addr video(std::uint32_t) { return 0; }
    virtual Addr fliptv() { return 0; }
    // The displayed palette (256 RGB triples, 6-bit components) for the
    // display; the colour bits it reports (16: 5:6:5, else 5:5:5).
    virtual void setpalette(const std::uint8_t*) {}
    virtual std::uint8_t colour_bits() const { return 16; }
};

// The sound output.
class HostAudio {
public:
    virtual ~HostAudio() = default;
    // The sound setting of the configuration ('S', 'B' or 'N').
    virtual char sound_setting() const { return 'N'; }
    // The output driver's movie stream; the source is a block in the
    // kernel's space (0: silence). Opens the stream of `block` bytes per
    // block, `divisor` movie ticks per block, and feeds the first block:
    // 1000 when it opened. Then offers one block of `length` bytes (cut or
    // padded to the stream's block): 1 written, 0 not now. Without an output
    // nothing opens.
    virtual int inistream(std::uint32_t, std::uint32_t, Addr) { return 0; }
    virtual int feedstream(Addr, std::uint32_t) { return 0; }
    // The movie's end: the stream closed and its last sound let play out.
    virtual void endmoviesound() {}
    // The sound card's mixer lines (master, wave, CD, synthesiser), 0..127
    // each or -1 to keep a line.
    virtual void mixer(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
    // The CD-audio device: command, a, b and its answer (0 without a CD).
    virtual std::int32_t cd(std::int32_t, std::int32_t, std::int32_t) { return 0; }
    // The FM synthesiser's I/O ports (0x388, 0x389).
    virtual void fm_out(std::uint16_t, std::uint8_t) {}
    virtual std::uint8_t fm_in(std::uint16_t) { return 0; }
    // What the synthesiser and the CD play next, `frames.size() / 2` frames
    // of 22,050 Hz stereo written over `frames` (timer thread); false, and
    // nothing written, while one is silent.
    virtual bool fm_render(std::span<std::int16_t>) { return false; }
    virtual bool cd_render(std::span<std::int16_t>) { return false; }
};

// The duel's network services. Buffers are entries in the kernel's space,
// `count` of them, each `entry` bytes; the answers are what was written.
// The defaults are those of a host without a network: never connected.
class HostNet {
public:
    virtual ~HostNet() = default;
    virtual std::int32_t Wnetproviders(Memory&, Addr, std::uint32_t, std::uint32_t) { return 0; }
    virtual std::int32_t Wnetsessions(Memory&, std::int32_t, Addr, std::uint32_t, std::uint32_t) { return 0; }
    // Player ids, one 32-bit word each.
    virtual std::int32_t Wnetplayers(Memory&, Addr, std::uint32_t) { return 0; }
    virtual std::int32_t Wnetconnect(std::int32_t, std::string_view, std::string_view) { return 0; }
    virtual std::int32_t Wnetdisconnect(std::int32_t) { return 0; }
    // from (-1 the local player), to (-1 all, 0 nobody), the word.
    virtual std::int32_t Wnetsend(std::int32_t, std::int32_t, std::uint32_t) { return 0; }
    virtual std::uint32_t Wnetreceive(std::int32_t& sender) {
        sender = 0;
        return 0;
    }
    virtual std::int32_t Wnetmode(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
    // Leaves both alone when no answer came.
    virtual std::int32_t Wnetsync(std::int32_t&, std::uint32_t&) { return 0; }
};

// The host as the kernel sees it. Every interface must be given but the
// network, which a host without a duel leaves out.
struct KernelHost {
    HostLog* log = nullptr;
    HostTimer* timer = nullptr;
    HostFiles* files = nullptr;
    HostInput* input = nullptr;
    HostDisplay* display = nullptr;
    HostAudio* audio = nullptr;
    HostNet* net = nullptr;

    bool complete() const { return log && timer && files && input && display && audio; }
};

}  // namespace orvane
