// The screen services of the accelerated build: each slot forwards to one
// operation of the display module.
#include "host/display.h"
#include "host/services.h"
#include "host/window.h"
#include "host/winmain.h"

namespace orvane::host {

namespace {

// The new display goes into h.display before it is initialised, so after a failed start the other
// services still find it and forward to it. Without a window video the display gets a null window
// and shows nothing.
bool iniscreen(GameHost& h) {
    platform::VideoWindow* shown = h.window && h.window->video ? h.window->video.get() : nullptr;
    // The log callback holds the host by reference, so the display must not log once the host is
    // gone.
    h.display = std::make_shared<Display>(h.k, shown, [&h](std::string_view line) { h.werror(line); });
    // Set before DDiniscreen, so that initialisation runs with the host's choice and not the
    // display's default of 1.
    h.display->fflip = h.fflip;
    if (!h.display->DDiniscreen(h.ddmode)) return false;
    h.ploglarg = h.display->ploglarg;
    return true;
}

Addr locklog(GameHost& h) { return h.display ? h.display->DDlocklog() : 0; }
void unlocklog(GameHost& h) {
    if (h.display) h.display->DDunlocklog();
}
void unlockbac(GameHost& h) {
    if (h.display) h.display->DDunlockbac();
}
void endscreen(GameHost& h) {
    if (h.display) h.display->DDendscreen(true);
}
Addr lockphy(GameHost& h) { return h.display ? h.display->DDlockphy() : 0; }
void unlockphy(GameHost& h) {
    if (h.display) h.display->DDunlockphy();
}
// The result tells only that a display was there to take the copy; the address DDfentotv returns
// is dropped.
bool fentotv(GameHost& h, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    if (!h.display) return false;
    h.display->DDfentotv(x1, y1, x2, y2);
    return true;
}
bool tvtofen(GameHost& h, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    if (!h.display) return false;
    h.display->DDtvtofen(x1, y1, x2, y2);
    return true;
}
Addr video(GameHost& h, std::uint32_t mode) { return h.display ? h.display->DDvideo(mode) : 0; }
Addr fliptv(GameHost& h) { return h.display ? h.display->DDfliptv() : 0; }
void setpalette(GameHost& h, const std::uint8_t* palette) {
    if (h.display) h.display->DDsetpalette(palette);
}
// With no display the answer is 16, the value bitrgb itself starts with.
std::uint8_t colour_bits(const GameHost& h) {
    return h.display ? static_cast<std::uint8_t>(h.display->bitrgb) : 16;
}

}  // namespace

void bind_display_services(HostServices& s) {
    s.iniscreen = iniscreen;
    s.locklog = locklog;
    s.unlocklog = unlocklog;
    s.unlockbac = unlockbac;
    s.endscreen = endscreen;
    s.lockphy = lockphy;
    s.unlockphy = unlockphy;
    s.fentotv = fentotv;
    s.tvtofen = tvtofen;
    s.video = video;
    s.fliptv = fliptv;
    s.setpalette = setpalette;
    s.colour_bits = colour_bits;
}

}  // namespace orvane::host
