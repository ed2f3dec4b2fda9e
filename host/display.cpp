#include "host/display.h"

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>

#include "host/alert.h"
#include "host/winmain.h"
#include "kernel/kernel.h"

namespace orvane::host {

void SurfaceLock::lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
}

bool SurfaceLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    return true;
}

void SurfaceLock::unlock() {
    if (!held_here()) return;
    if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

namespace {

std::uint32_t bytes_per_pixel(const DdSurface& s) { return s.bits == 8 ? 1 : 2; }

}  // namespace

DdPalette default_palette() {
    DdPalette p;
    for (int i = 0; i < 256; ++i)
        p[i] = {static_cast<std::uint8_t>(((i >> 5) & 7) * 255 / 7), static_cast<std::uint8_t>(((i >> 2) & 7) * 255 / 7),
                static_cast<std::uint8_t>((i & 3) * 255 / 3), 0};
    return p;
}

Display::Display(Kernel& k, platform::VideoWindow* window, Log log, bool rgb555)
    : k_(k), window_(window), log_(std::move(log)), rgb555_(rgb555), main_thread_(std::this_thread::get_id()) {}

Display::Display(GameHost& h) : Display(h.k, nullptr, [&h](std::string_view line) { h.werror(line); }) {
    host_ = &h;
}

bool Display::start() {
    if (host_ == nullptr) return false;
    GameHost& h = *host_;
    window_ = h.window->video();
    // Without a window the game would run unseen: that is a failed start.
    if (window_ == nullptr) return false;
    fflip = h.fflip;
    if (!DDiniscreen(h.ddmode)) return false;
    h.ploglarg = ploglarg;
    return true;
}

std::unique_ptr<ScreenModule> game_display(GameHost& h) { return std::make_unique<Display>(h); }

bool Display::DDiniscreen(std::uint32_t mode) {
    // One display driver only: no desktop object beside the game's.
    if (host_ != nullptr && host_->device3d) host_->device3d->choose_display_driver();
    log_("video ram size=0");
    log_("video ram free=0");
    palette_mutex_.lock();
    palette_ = default_;
    palette_mutex_.unlock();
    release_surfaces();
    iflip = 0;
    // Without its surfaces the game would draw into none: that start fails.
    if (DDinitvideo(mode) == 0) return false;
    plogic = DDlocklog();
    DDunlocklog();
    ploglarg = work_ != nullptr ? work_->pitch : 0;
    DDunlockbac();
    return true;
}

bool Display::DDendscreen(bool final) { return DDendall(final); }

// Only a second display driver shares the screen with the desktop; with
// one, the desktop comes back by itself when the window loses the focus.
void Display::DDshowvga(bool) {}

bool Display::map_buffers() {
    if (surfaces_[0].pixels != 0) return true;
    try {
        for (std::size_t i = 0; i < surfaces_.size(); ++i)
            surfaces_[i].pixels = k_.mem.map(kBufferBytes, "display surface " + std::to_string(i));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void Display::release_surfaces() {
    // The timer's pointer redraw may hold the primary: the pages go when it
    // lets go. The buffers stay mapped; a released surface only refuses its
    // locks, and the pointers published from it are withdrawn.
    Held primary(surfaces_[0]);
    for (DdSurface& s : surfaces_) {
        s.live = false;
        s.dest_key = s.source_key = -1;
    }
    back_ = offscreen_ = work_ = nullptr;
    clipper = false;
    plogic = 0;
    pphysic = 0;
}

Addr Display::DDinitvideo(std::uint32_t mode) {
    release_surfaces();
    if (mode > 2) return 0;
    const DisplayModeInfo& m = kDisplayModes[mode];
    const std::uint32_t count = mode == 1 ? (fflip ? 2 : 0) : 2;
    width = m.width;
    height = m.height;
    bits = m.bits;
    if (!DDCreateFlippingSurface(count)) return 0;
    offscreen_ = offscreen_ != nullptr ? offscreen_ : back_;
    work_ = fflip && mode != 0 ? back_ : offscreen_;
    video_mode = mode;
    palette_mutex_.lock();
    palette_ = default_;
    palette_mutex_.unlock();
    videoh = height;
    publish_physical();
    // The pointer published before the change was withdrawn with its
    // surface: the answer is the new work surface's.
    DDlocklog();
    DDunlocklog();
    return plogic;
}

bool Display::DDCreateFlippingSurface(std::uint32_t count) {
    if (!map_buffers()) return false;
    const auto make = [&](DdSurface& s) {
        Held held(s);
        s.width = width;
        s.height = height;
        s.bits = bits;
        s.pitch = width * bytes_per_pixel(s);
        s.live = true;
    };
    make(surfaces_[0]);
    offscreen_ = nullptr;
    if (count > 1) {
        make(surfaces_[1]);
        back_ = &surfaces_[1];
        if (DDCreateSurface(width, height, true, false) == nullptr) return false;
        offscreen_ = &surfaces_[2];
    } else if (count == 1) {
        back_ = &surfaces_[0];
    } else {
        make(surfaces_[1]);
        back_ = &surfaces_[1];
    }
    work_ = back_;
    clipper = true;
    const std::uint32_t mask = bits == 8 ? 0 : rgb555_ ? 0x7FFF : 0xFFFF;
    bitrgb = mask == 0x7FFF ? 15 : 16;
    log_("bitrgb=" + std::to_string(bitrgb));
    log_("dwColorKey=" + std::to_string(mask));
    colour_key = bits == 8 ? 255 : mask;
    back_->dest_key = static_cast<std::int32_t>(colour_key);
    return true;
}

DdSurface* Display::DDCreateSurface(std::uint16_t w, std::uint16_t h, bool, bool colour_key_flag) {
    DdSurface& s = surfaces_[2];
    const std::uint32_t bpp = bits == 8 ? 1 : 2;
    if (!map_buffers() || std::uint64_t{w} * h * bpp > kBufferBytes || w == 0 || h == 0) {
        alert("CreateSurface FAILED", ALERT_CONTINUE_ASK);
        return nullptr;
    }
    Held held(s);
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.pitch = w * bpp;
    s.live = true;
    if (colour_key_flag) s.source_key = static_cast<std::int32_t>(colour_key);
    return &s;
}

// GDI would store the colour as the surface's format holds it; its first
// word read back, masked to the format's bits, is the answer.
std::int32_t Display::DDColorMatch(DdSurface* s, std::uint32_t gdi) {
    if (s == nullptr || !s->live) return -1;
    const std::uint32_t r = gdi & 0xFF, g = gdi >> 8 & 0xFF, b = gdi >> 16 & 0xFF;
    if (s->bits == 8) {
        const DdPalette p = palette();
        std::uint32_t best = 0, best_d = UINT32_MAX;
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto sq = [](int a, int c) { return static_cast<std::uint32_t>((a - c) * (a - c)); };
            const std::uint32_t d = sq(p[i].red, static_cast<int>(r)) + sq(p[i].green, static_cast<int>(g)) +
                                    sq(p[i].blue, static_cast<int>(b));
            if (d < best_d) best_d = d, best = i;
        }
        return static_cast<std::int32_t>(best);
    }
    if (bitrgb == 15) return static_cast<std::int32_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    return static_cast<std::int32_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
}

void Display::fill(DdSurface& s, std::uint32_t value) {
    if (!s.live) return;
    Held held(s);
    const std::uint32_t n = s.pitch * s.height;
    if (s.bits == 8 || (value & 0xFF) == (value >> 8 & 0xFF)) {
        k_.mem.fill(s.pixels, static_cast<std::uint8_t>(value), n);
        return;
    }
    const auto bytes = k_.mem.bytes(s.pixels, n);
    for (std::uint32_t i = 0; i + 1 < n; i += 2) {
        bytes[i] = static_cast<std::uint8_t>(value);
        bytes[i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
}

bool Display::DDClear() {
    if (back_ == nullptr) return true;
    const std::int32_t black = DDColorMatch(back_, 0);
    const auto colour = static_cast<std::uint32_t>(std::max(black, 0));
    for (int i = 0; i < 4; ++i) {
        fill(*back_, colour);
        flip_pages();
    }
    if (offscreen_ != nullptr) fill(*offscreen_, colour);
    return true;
}

void Display::choose_work() {
    if (surfaces_[0].live) work_ = k_.page_flip == 1 && ddmode != 0 ? back_ : offscreen_;
}

Addr Display::DDlocklog() {
    choose_work();
    if (work_ == nullptr || !work_->live) return plogic;
    work_->lock.lock();
    plogic = work_->pixels;
    if (on_main_thread()) k_.logical.pitch = work_->pitch;
    return plogic;
}

// The work surface may have been chosen anew since its lock: whichever of
// the two candidates this thread holds is let go.
void Display::DDunlocklog() {
    if (back_ != nullptr && back_ != &surfaces_[0] && back_->lock.held_here()) back_->lock.unlock();
    else if (offscreen_ != nullptr && offscreen_->lock.held_here()) offscreen_->lock.unlock();
}

// Only the main thread writes the kernel's record of the display; the
// timer's pointer redraw gets the pointer alone.
void Display::publish_physical() {
    if (!on_main_thread() || !surfaces_[0].live) return;
    pphysic = surfaces_[0].pixels;
    k_.physical.pixels = pphysic;
    k_.physical.pitch = surfaces_[0].pitch;
}

Addr Display::lock_primary() {
    DdSurface& p = surfaces_[0];
    p.lock.lock();
    if (!p.live) {
        p.lock.unlock();
        return 0;
    }
    publish_physical();
    return p.pixels;
}

Addr Display::DDlockphy() {
    const Addr at = lock_primary();
    return at != 0 && ddmode == 0 ? at + 40 * surfaces_[0].pitch : at;
}

// The pointer's redraw on the timer thread skips its turn while a present
// or a copy holds the primary (a present takes milliseconds), rather than
// wait for it.
bool Display::try_lockphy(Addr& pixels) {
    if (!surfaces_[0].lock.try_lock()) return false;
    pixels = lockphy();  // taken again, by the thread that holds it
    surfaces_[0].lock.unlock();
    return true;
}

void Display::DDunlockphy() {
    DdSurface& p = surfaces_[0];
    if (!p.lock.held_here()) return;
    if (!on_main_thread()) touched_.store(true, std::memory_order_release);
    p.lock.unlock();
}

void Display::DDunlockbac() {
    if (back_ != nullptr) back_->lock.unlock();
}

void Display::blit(DdSurface& dst, DdRect d, DdSurface& src, DdRect r) {
    if (!dst.live || !src.live || d.right <= d.left || d.bottom <= d.top || r.right <= r.left || r.bottom <= r.top)
        return;
    if (dst.bits != src.bits) return;
    // The two surfaces are taken in one order whichever way the copy goes,
    // so that copies in opposite directions never hold one each.
    const bool dst_first = std::less<const DdSurface*>{}(&dst, &src);
    Held h1(dst_first ? dst : src), h2(dst_first ? src : dst);
    const std::uint32_t bpp = bytes_per_pixel(dst);
    const auto dst_bytes = k_.mem.bytes(dst.pixels, dst.pitch * dst.height);
    const auto src_bytes = k_.mem.bytes(src.pixels, src.pitch * src.height);
    const std::int64_t dw = d.right - d.left, dh = d.bottom - d.top, sw = r.right - r.left, sh = r.bottom - r.top;
    const std::int32_t y0 = std::max(d.top, 0), y1 = std::min<std::int32_t>(d.bottom, dst.height);
    const std::int32_t x0 = std::max(d.left, 0), x1 = std::min<std::int32_t>(d.right, dst.width);
    for (std::int32_t y = y0; y < y1; ++y) {
        const auto sy = static_cast<std::int32_t>(r.top + (y - d.top) * sh / dh);
        if (sy < 0 || sy >= src.height) continue;
        std::uint8_t* out = dst_bytes.data() + static_cast<std::size_t>(y) * dst.pitch;
        const std::uint8_t* in = src_bytes.data() + static_cast<std::size_t>(sy) * src.pitch;
        if (sw == dw) {
            // Same width: the row's part inside both surfaces in one move.
            const std::int32_t shift = r.left - d.left;
            const std::int32_t a = std::max(x0, -shift), b = std::min<std::int32_t>(x1, src.width - shift);
            if (b > a)
                std::copy_n(in + static_cast<std::size_t>(a + shift) * bpp, static_cast<std::size_t>(b - a) * bpp,
                            out + static_cast<std::size_t>(a) * bpp);
            continue;
        }
        for (std::int32_t x = x0; x < x1; ++x) {
            const auto sx = static_cast<std::int32_t>(r.left + (x - d.left) * sw / dw);
            if (sx < 0 || sx >= src.width) continue;
            std::copy_n(in + static_cast<std::size_t>(sx) * bpp, bpp, out + static_cast<std::size_t>(x) * bpp);
        }
    }
}

Addr Display::DDfentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    DDunlocklog();
    if (work_ == nullptr) return plogic;
    const DdRect src{x1, y1, x2 + 1, y2 + 1};
    const DdRect dst = ddmode == 2 ? DdRect{x1 * 2, y1 * 2, (x2 + 1) * 2, (y2 + 1) * 2} : src;
    blit(surfaces_[0], dst, *work_, src);
    copied_ = true;
    return plogic;
}

void Display::DDshow() {
    if (copied_) present();
}

void Display::DDtvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
    if (fflip && ddmode == 0) return;
    DDunlocklog();
    if (work_ == nullptr) return;
    const DdRect dst{x1, y1, x2 + 1, y2 + 1};
    DdRect src = dst;
    if (ddmode == 0) src = {x1 * 2, y1 * 2 + 40, (x2 + 1) * 2, y2 * 2 + 42};
    if (ddmode == 2) src = {x1 * 2, y1 * 2, (x2 + 1) * 2, y2 * 2 + 2};
    blit(*work_, dst, surfaces_[0], src);
}

Addr Display::DDvideo(std::uint32_t mode) {
    DDClear();
    ddmode = mode;
    return plogic;
}

void Display::flip_pages(DdSurface* second_back) {
    DdSurface& p = surfaces_[0];
    Held held(p);
    if (back_ != nullptr && back_ != &p && back_ != offscreen_ && back_->live) {
        Held hb(*back_);
        if (second_back != nullptr) {
            // A chain of three: the first back buffer is shown, the second
            // comes forward, the page shown goes to the end.
            Held hc(*second_back);
            const Addr front = p.pixels;
            p.pixels = back_->pixels;
            back_->pixels = second_back->pixels;
            second_back->pixels = front;
        } else {
            std::swap(p.pixels, back_->pixels);
        }
    }
    present();
    publish_physical();
}

Addr Display::DDfliptv() {
    DDunlockbac();
    flip_pages();
    ++iflip;
    DDunlocklog();
    return plogic;
}

void Display::DDsetpalette(const std::uint8_t* rgb) {
    if (rgb == nullptr) return;
    DdPalette p;
    for (int i = 1; i < 256; ++i)
        p[i] = {static_cast<std::uint8_t>((rgb[3 * i] & 0x3F) * 4), static_cast<std::uint8_t>((rgb[3 * i + 1] & 0x3F) * 4),
                static_cast<std::uint8_t>((rgb[3 * i + 2] & 0x3F) * 4), 0};
    {
        std::lock_guard guard(palette_mutex_);
        palette_ = p;
    }
    // The textures' half of the palette.
    if (host_ != nullptr && host_->device3d) host_->device3d->palette(rgb, static_cast<std::uint8_t>(bitrgb));
}

std::uint32_t Display::free_texture_memory() const {
    return host_ != nullptr && host_->device3d ? host_->device3d->free_memory() : 0;
}

// The frame goes where the kernel's screens are drawn and copied from: the
// back buffer while the kernel flips, the offscreen work surface once a
// script turned flipping off on a display made for it (the back buffer is
// then never shown).
bool Display::with_back_buffer(const BackBufferUse& use) {
    choose_work();
    if (work_ == nullptr || !work_->live || work_->bits != 16) return false;
    Held held(*work_);
    use(work_->pixels, work_->pitch, work_->width, work_->height);
    return true;
}

bool Display::skyparam(const SkyParam& p) { return host_ != nullptr && host_->device3d && host_->device3d->skyparam(p); }

DdPalette Display::palette() const {
    std::lock_guard guard(palette_mutex_);
    return palette_;
}

bool Display::DDendall(bool) {
    release_surfaces();
    return true;
}

void Display::present() {
    DdSurface& p = surfaces_[0];
    if (window_ == nullptr || !on_main_thread() || !p.live) return;
    Held held(p);
    touched_.store(false, std::memory_order_relaxed);
    copied_ = false;
    const auto bytes = k_.mem.bytes(p.pixels, p.pitch * p.height);
    if (p.bits == 8) {
        std::array<std::uint32_t, 256> argb{};
        const DdPalette pal = palette();
        for (int i = 0; i < 256; ++i)
            argb[i] = std::uint32_t{pal[i].red} << 16 | std::uint32_t{pal[i].green} << 8 | pal[i].blue;
        window_->present(bytes.data(), p.width, p.height, static_cast<int>(p.pitch), platform::PixelFormat::Index8,
                         &argb);
    } else {
        window_->present(bytes.data(), p.width, p.height, static_cast<int>(p.pitch),
                         bitrgb == 15 ? platform::PixelFormat::Rgb555 : platform::PixelFormat::Rgb565);
    }
    ++presents_;
}

void Display::refresh() {
    if (copied_ || touched_.load(std::memory_order_acquire)) present();
}

}  // namespace orvane::host
