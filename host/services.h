// The host services that start and stop around the kernel, as one record of
// slots that each game program fills: the accelerated build with its own,
// the software build with its 8-bit display and no 3-D device. A slot whose
// service has no effect in this version says so once in the log.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace orvane::host {

struct GameHost;

struct HostServices {
    // The renderer character handed to the kernel ('8' in the accelerated
    // build).
    char accel = '8';

    // The window: created; shown (update, focus, show); the cursor hidden;
    // closed.
    bool (*iniwin)(GameHost&) = nullptr;
    void (*showwin)(GameHost&) = nullptr;
    void (*hidecursor)(GameHost&) = nullptr;
    void (*endwin)(GameHost&) = nullptr;
    // Keyboard and mouse; the joysticks (they set theconfig bits 0 and 1).
    void (*inikey)(GameHost&) = nullptr;
    void (*endkey)(GameHost&) = nullptr;
    void (*inijoy)(GameHost&) = nullptr;
    // CD audio; the stop of a playing track before a read from the CD.
    bool (*inicd)(GameHost&) = nullptr;
    void (*cdstop)(GameHost&) = nullptr;
    void (*endcd)(GameHost&) = nullptr;
    // The audio mixer lines and their volumes.
    bool (*inimixer)(GameHost&) = nullptr;
    void (*mixer)(GameHost&, int, int, int, int) = nullptr;
    void (*endmixer)(GameHost&) = nullptr;
    // Sound: the kernel's mixer start, the output stream, its refill from
    // the main thread during long reads, its end.
    void (*inisound)(GameHost&) = nullptr;
    bool (*dsinisound)(GameHost&) = nullptr;
    void (*soundnow)(GameHost&) = nullptr;
    void (*dsendsound)(GameHost&) = nullptr;
    // The stream's refill on each timer tick (timer thread), and the end of
    // a movie's sound stream.
    void (*dsupdate)(GameHost&) = nullptr;
    void (*dsendstream)(GameHost&) = nullptr;
    // The 17 ms timer and one step of a busy-wait on it.
    bool (*initimer)(GameHost&) = nullptr;
    void (*spin)(GameHost&) = nullptr;
    void (*endtimer)(GameHost&) = nullptr;
    // The duel.
    void (*ininet)(GameHost&) = nullptr;
    void (*endnet)(GameHost&) = nullptr;
    // The display: started; the work screen's address (its lock and unlock
    // leave the address valid); the unlocks of the shutdown; its end.
    bool (*iniscreen)(GameHost&) = nullptr;
    Addr (*locklog)(GameHost&) = nullptr;
    void (*unlocklog)(GameHost&) = nullptr;
    void (*unlockbac)(GameHost&) = nullptr;
    void (*endscreen)(GameHost&) = nullptr;
    // The screen services the kernel and the engine call (the display
    // interface of kernel/host.h, whose comments tell what each answers).
    Addr (*lockphy)(GameHost&) = nullptr;
    void (*unlockphy)(GameHost&) = nullptr;
    bool (*fentotv)(GameHost&, std::int16_t, std::int16_t, std::int16_t, std::int16_t) = nullptr;
    bool (*tvtofen)(GameHost&, std::int16_t, std::int16_t, std::int16_t, std::int16_t) = nullptr;
    Addr (*video)(GameHost&, std::uint32_t) = nullptr;
    Addr (*fliptv)(GameHost&) = nullptr;
    void (*setpalette)(GameHost&, const std::uint8_t*) = nullptr;
    std::uint8_t (*colour_bits)(const GameHost&) = nullptr;
    // The window's messages, one at a time (main thread).
    void (*message)(GameHost&) = nullptr;
    // The 3-D device; null in a build without one.
    bool (*d3init)(GameHost&) = nullptr;
    void (*d3test)(GameHost&) = nullptr;
    void (*d3end)(GameHost&) = nullptr;
};

// Every slot a build must fill (the 3-D device's are optional), for the
// check that a record is complete.
template <class Fn>
void services_for_each_slot(const HostServices& s, Fn&& fn) {
#define ORVANE_SLOT(name) fn(#name, s.name != nullptr)
    ORVANE_SLOT(iniwin); ORVANE_SLOT(showwin); ORVANE_SLOT(hidecursor); ORVANE_SLOT(endwin);
    ORVANE_SLOT(inikey); ORVANE_SLOT(endkey); ORVANE_SLOT(inijoy);
    ORVANE_SLOT(inicd); ORVANE_SLOT(cdstop); ORVANE_SLOT(endcd);
    ORVANE_SLOT(inimixer); ORVANE_SLOT(mixer); ORVANE_SLOT(endmixer);
    ORVANE_SLOT(inisound); ORVANE_SLOT(dsinisound); ORVANE_SLOT(soundnow); ORVANE_SLOT(dsendsound);
    ORVANE_SLOT(dsupdate); ORVANE_SLOT(dsendstream);
    ORVANE_SLOT(initimer); ORVANE_SLOT(spin); ORVANE_SLOT(endtimer);
    ORVANE_SLOT(ininet); ORVANE_SLOT(endnet);
    ORVANE_SLOT(iniscreen); ORVANE_SLOT(locklog); ORVANE_SLOT(unlocklog); ORVANE_SLOT(unlockbac);
    ORVANE_SLOT(endscreen);
    ORVANE_SLOT(lockphy); ORVANE_SLOT(unlockphy); ORVANE_SLOT(fentotv); ORVANE_SLOT(tvtofen); ORVANE_SLOT(video);
    ORVANE_SLOT(fliptv); ORVANE_SLOT(setpalette); ORVANE_SLOT(colour_bits); ORVANE_SLOT(message);
#undef ORVANE_SLOT
}

// The services that have no effect in this version (host/placeholders.cpp):
// the two builds bind them until their own exist.
HostServices placeholder_services();

}  // namespace orvane::host
