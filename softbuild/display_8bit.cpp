/*
 * Runs the game's display at 8 bits per pixel with a palette of 256 entries, on top of the
 * surfaces and presenting of Display. start leads through DDiniscreen_8bit and DDinitvideo_8bit to
 * DDCreateFlippingSurface_8bit, which makes the surfaces and sets the pointers used for drawing;
 * DDvideo_8bit goes through the last two again to change mode. A frame reaches the primary by a
 * copy (DDfentotv_8bit) or a page flip (DDfliptv_8bit). A new palette is first parked as pending
 * and takes effect when the main thread calls DDapplypalette.
 */
#include "softbuild/display_8bit.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/alert.h"
#include "host/winmain.h"
#include "kernel/kernel.h"

namespace orvane::host {

namespace {

// Every mode at 8 bits: the display is the logical screen's size.
constexpr DisplayModeInfo kModes8[3] = {{320, 200, 8}, {640, 480, 8}, {320, 240, 8}};

// Guards g_registry, whose entries own nothing: each display adds itself when constructed and must
// take itself out when destroyed, or lookups would return a dangling pointer.
std::mutex g_registry_mutex;
std::vector<std::pair<const Kernel*, Display8bit*>> g_registry;

}  // namespace

Display8bit::Display8bit(Kernel& k, platform::VideoWindow* window, Log log) : Display(k, window, std::move(log)) {
    std::lock_guard guard(g_registry_mutex);
    g_registry.emplace_back(&k, this);
}

Display8bit::Display8bit(GameHost& h) : Display(h) {
    std::lock_guard guard(g_registry_mutex);
    g_registry.emplace_back(&h.k, this);
}

Display8bit::~Display8bit() {
    std::lock_guard guard(g_registry_mutex);
    std::erase_if(g_registry, [this](const auto& e) { return e.second == this; });
}

Display8bit* display_8bit_of(const Kernel& k) {
    std::lock_guard guard(g_registry_mutex);
    // Searched from the newest entry back, so of two displays on one kernel the later one answers.
    // The lock ends with the call; the caller must not outlive the display with the pointer.
    for (auto it = g_registry.rbegin(); it != g_registry.rend(); ++it)
        if (it->first == &k) return it->second;
    return nullptr;
}

std::unique_ptr<ScreenModule> display_8bit(GameHost& h) { return std::make_unique<Display8bit>(h); }

bool Display8bit::start() {
    if (host_ == nullptr) return false;
    GameHost& h = *host_;
    window_ = h.window->video();
    if (window_ == nullptr) return false;
    // Must be copied before the surfaces are made: DDinitvideo_8bit chooses their number by it.
    fflip = h.fflip;
    if (!DDiniscreen_8bit(h.ddmode)) return false;
    h.ploglarg = ploglarg;
    return true;
}

// The default display driver only, and no video memory to report.
bool Display8bit::DDiniscreen_8bit(std::uint32_t mode) {
    {
        std::lock_guard guard(palette_mutex_);
        palette_ = default_;
    }
    release_surfaces();
    release_sky();
    iflip = 0;
    // Address 0 stands for failure: a mode above 2, or surfaces that could not be made.
    if (DDinitvideo_8bit(mode) == 0) return false;
    ddmode = mode;
    plogic = DDlocklog();
    DDunlocklog();
    ploglarg = work_ != nullptr ? work_->pitch : 0;
    DDunlockbac();
    return true;
}

bool Display8bit::map_own() {
    // chain2_ is mapped last, so its address being set proves that all three are mapped. Later
    // mode changes return here and reuse the memory.
    if (chain2_.pixels != 0) return true;
    try {
        sky_[0].pixels = k_.mem.map(kSurfaceBytes, "sky surface 1");
        sky_[1].pixels = k_.mem.map(kSurfaceBytes, "sky surface 2");
        chain2_.pixels = k_.mem.map(kSurfaceBytes, "display surface 3");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool Display8bit::make(DdSurface& s, std::uint16_t w, std::uint16_t h) {
    // surfaces_left is a budget: 0 refuses, a positive count drops by one for each surface, a
    // negative one never runs out. The product is taken in 64 bits so that large sizes cannot wrap
    // below the limit.
    if (surfaces_left == 0 || s.pixels == 0 || w == 0 || h == 0 || std::uint64_t{w} * h > kSurfaceBytes) return false;
    if (surfaces_left > 0) --surfaces_left;
    Held held(s);
    s.width = w;
    s.height = h;
    s.bits = 8;
    // One byte per pixel, so the pitch in bytes equals the width.
    s.pitch = w;
    s.live = true;
    s.dest_key = s.source_key = -1;
    return true;
}

void Display8bit::release_sky() {
    for (DdSurface& s : sky_) {
        Held held(s);
        // Only the live mark goes; the mapped pixels stay for the next make.
        s.live = false;
    }
    Held held(chain2_);
    chain2_.live = false;
}

Addr Display8bit::DDinitvideo_8bit(std::uint32_t mode) {
    if (mode > 2) return 0;
    release_surfaces();
    release_sky();
    const DisplayModeInfo& m = kModes8[mode];
    // Mode 0 gets 2 whatever fflip says. Modes 1 and 2 get 0 without fflip, which means separate
    // surfaces, and otherwise 2 and 3: only mode 2 with fflip uses chain2_ as a second back
    // buffer.
    const std::uint32_t count = mode == 0 ? 2 : !fflip ? 0 : mode == 1 ? 2 : 3;
    width = m.width;
    height = m.height;
    bits = m.bits;
    if (!DDCreateFlippingSurface_8bit(count)) return 0;
    // Overrides the back_ chosen during creation. Mode 0 draws into offscreen_ even with fflip,
    // since DDfliptv_8bit shows that mode by copying.
    work_ = fflip && mode != 0 ? back_ : offscreen_;
    video_mode = mode;
    {
        std::lock_guard guard(palette_mutex_);
        palette_ = default_;
    }
    videoh = height;
    publish_physical();
    DDlocklog();
    DDunlocklog();
    return plogic;
}

bool Display8bit::DDCreateFlippingSurface_8bit(std::uint32_t count) {
    if (!map_buffers() || !map_own()) return false;
    // Cleared first, and work_ is set again only once all required surfaces exist: after a failed
    // creation it stays null, which the copying methods test for.
    back_ = offscreen_ = work_ = nullptr;
    if (count > 1) {
        // The flip chain: the primary and count - 1 back buffers.
        if (!make(surfaces_[0], width, height) || !make(surfaces_[1], width, height) ||
            (count > 2 && !make(chain2_, width, height))) {
            alert("CreateSurface FAILED! %08lx", ALERT_CONTINUE_ASK);
            return false;
        }
        back_ = &surfaces_[1];
        if (!make(surfaces_[2], width, height)) {
            alert("CreateSurface FAILED", ALERT_CONTINUE_ASK);
            return false;
        }
        offscreen_ = &surfaces_[2];
        // The sky's surfaces at the display's size, until a panorama gives
        // them its own.
        for (DdSurface& s : sky_)
            if (!s.live && !make(s, width, height)) alert("CreateSurface FAILED", ALERT_CONTINUE_ASK);
    } else {
        // Without a chain the same three surfaces are made singly, and the sky's are left unmade.
        if (!make(surfaces_[0], width, height)) {
            alert("Createsurface failed", ALERT_CONTINUE_ASK);
            return false;
        }
        if (!make(surfaces_[1], width, height)) {
            alert("Cant create the backbuffer", ALERT_CONTINUE_ASK);
            return false;
        }
        back_ = &surfaces_[1];
        if (!make(surfaces_[2], width, height)) {
            alert("Cant create the sysbuffer", ALERT_CONTINUE_ASK);
            return false;
        }
        offscreen_ = &surfaces_[2];
    }
    work_ = back_;
    clipper = true;
    bitrgb = 16;
    log_("bitrgb=16");
    log_("dwColorKey=0");
    colour_key = 255;
    back_->dest_key = static_cast<std::int32_t>(colour_key);
    return true;
}

// A mode the display has no surfaces for leaves the one it runs.
Addr Display8bit::DDvideo_8bit(std::uint32_t mode) {
    if (mode > 2) return plogic;
    // Comes before DDinitvideo_8bit, which releases the old mode's surfaces.
    DDClear();
    DDinitvideo_8bit(mode);
    ddmode = mode;
    DDlocklog();
    DDunlocklog();
    return plogic;
}

std::int32_t Display8bit::DDsetpalette_8bit(const std::uint8_t* rgb) {
    if (rgb == nullptr) return 0;
    DdPalette p;
    // The source holds 768 bytes, three per entry, of which the low 6 bits count. Times 4 they
    // fill the 8-bit range up to 252: 63 becomes 252, and 64 is masked to 0.
    for (int i = 0; i < 256; ++i)
        p[i] = {static_cast<std::uint8_t>((rgb[3 * i] & 0x3F) * 4), static_cast<std::uint8_t>((rgb[3 * i + 1] & 0x3F) * 4),
                static_cast<std::uint8_t>((rgb[3 * i + 2] & 0x3F) * 4), 0};
    set_entries(p);
    return 256;
}

void Display8bit::set_entries(const DdPalette& entries) {
    std::lock_guard guard(pending_mutex_);
    // There is one pending slot: a second palette set before the next application replaces the
    // first.
    pending_ = entries;
    pending_flag_ = true;
}

bool Display8bit::pending() const {
    std::lock_guard guard(pending_mutex_);
    return pending_flag_;
}

// The flag is taken and cleared with the entries under one lock: a palette
// the timer sets meanwhile is never lost, it waits for the next application.
bool Display8bit::DDapplypalette() {
    // Off the main thread nothing is taken: the pending palette stays flagged until the main
    // thread asks.
    if (!on_main_thread()) return false;
    DdPalette p;
    {
        std::lock_guard guard(pending_mutex_);
        if (!pending_flag_) return false;
        pending_flag_ = false;
        p = pending_;
    }
    DDunlockbac();
    {
        std::lock_guard guard(palette_mutex_);
        palette_ = p;
    }
    // The window recolours only with a present: the primary is shown again
    // at the next present point, as a hardware palette would recolour it.
    copied_ = true;
    return true;
}

void Display8bit::refresh() {
    DDapplypalette();
    Display::refresh();
}

void Display8bit::WMessage_8bit() {
    // Presents only when a palette was really applied, so a call with nothing pending costs no
    // redraw.
    if (DDapplypalette()) present();
}

Addr Display8bit::DDfentotv_8bit(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    DDapplypalette();
    DDunlocklog();
    if (work_ == nullptr) return plogic;
    // The display is the logical screen's size: nothing is doubled.
    const DdRect r{x1, y1, x2 + 1, y2 + 1};
    blit(surfaces_[0], r, *work_, r);
    copied_ = true;
    return plogic;
}

bool Display8bit::tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    // In mode 0 with fflip the copy back from the primary is skipped, and the call still reports
    // success.
    if (fflip && ddmode == 0) return true;
    DDunlocklog();
    if (work_ == nullptr) return true;
    const DdRect r{x1, y1, x2 + 1, y2 + 1};
    blit(*work_, r, surfaces_[0], r);
    return true;
}

Addr Display8bit::DDfliptv_8bit() {
    DDunlockbac();
    // Applied before the frame is shown, so that new colours and new picture arrive together.
    DDapplypalette();
    if (ddmode == 0) {
        DDfentotv_8bit(0, 0, 319, 199);
        DDshow();
        return plogic;
    }
    // The third page takes part only while live; otherwise null is passed and two pages take
    // turns.
    flip_pages(chain2_.live ? &chain2_ : nullptr);
    ++iflip;
    DDunlocklog();
    return plogic;
}

}  // namespace orvane::host
