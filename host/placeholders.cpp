// The host services that have no effect in this version. Each says so once
// in the log when the game starts it; the timer still drives the game's
// clock, so that frames are paced and waits end, and the display still
// gives the kernel a work screen to draw into.
#include "host/dsound.h"
#include "host/services.h"
#include "host/timer.h"
#include "host/winmain.h"

namespace orvane::host {

namespace {

// The kernel's frame-end hook has no host argument: the timer of the one
// game that runs ticks it.
GameHost* g_ticking = nullptr;

void tick_at_frame_end(Kernel&) {
    if (g_ticking != nullptr) WTimer(*g_ticking);
}

void nothing(GameHost&) {}

// Once per kernel, as the kernel says what has no effect in its own code.
void say_once(GameHost& h, std::string_view text) {
    if (h.k.first_time(text)) h.log(text);
}

bool iniwin(GameHost&) { return true; }

// Said when the window is shown: the log is started anew after the window's
// creation.
void showwin(GameHost& h) { say_once(h, "the game window has no effect in this version"); }

bool inicd(GameHost& h) {
    say_once(h, "CD audio has no effect in this version");
    return true;
}

bool inimixer(GameHost& h) {
    say_once(h, "the audio mixer's volumes have no effect in this version");
    return true;
}

void mixer(GameHost&, int, int, int, int) {}

bool initimer(GameHost& h) {
    say_once(h, "the 17 ms timer has no effect in this version: the game's clock advances one tick at each frame's end "
               "and at each step of a wait");
    g_ticking = &h;
    h.k.on_frame_end = tick_at_frame_end;
    return true;
}

void endtimer(GameHost& h) {
    if (g_ticking == &h) g_ticking = nullptr;
    h.k.on_frame_end = nullptr;
}

void ininet(GameHost& h) { say_once(h, "the duel has no effect in this version"); }

bool iniscreen(GameHost& h) {
    say_once(h, "the display has no effect in this version: frames are drawn into memory only");
    if (h.work_screen == 0) {
        try {
            h.work_screen = h.k.mem.map(640 * 3 * 480, "work screen");
        } catch (const MemFault&) {
            return false;
        }
    }
    return true;
}

Addr locklog(GameHost& h) { return h.work_screen; }

Addr no_pixels(GameHost&) { return 0; }
bool not_done(GameHost&, std::int16_t, std::int16_t, std::int16_t, std::int16_t) { return false; }
Addr video(GameHost&, std::uint32_t) { return 0; }
void setpalette(GameHost&, const std::uint8_t*) {}
std::uint8_t colour_bits(const GameHost&) { return 16; }

bool d3init(GameHost& h) {
    say_once(h, "the 3-D device has no effect in this version");
    return false;
}

}  // namespace

HostServices placeholder_services() {
    HostServices s;
    s.iniwin = iniwin;
    s.showwin = showwin;
    s.hidecursor = nothing;
    s.endwin = nothing;
    s.inicd = inicd;
    s.cdstop = nothing;
    s.endcd = nothing;
    s.inimixer = inimixer;
    s.mixer = mixer;
    s.endmixer = nothing;
    bind_sound_services(s);
    s.initimer = initimer;
    s.spin = WTimer;
    s.endtimer = endtimer;
    s.ininet = ininet;
    s.endnet = nothing;
    s.iniscreen = iniscreen;
    s.locklog = locklog;
    s.unlocklog = nothing;
    s.unlockbac = nothing;
    s.endscreen = nothing;
    s.lockphy = no_pixels;
    s.unlockphy = nothing;
    s.fentotv = not_done;
    s.tvtofen = not_done;
    s.video = video;
    s.fliptv = no_pixels;
    s.setpalette = setpalette;
    s.colour_bits = colour_bits;
    s.message = nothing;
    s.d3init = d3init;
    s.d3test = nothing;
    s.d3end = nothing;
    return s;
}

}  // namespace orvane::host
