// The display module: one of three display modes with its surfaces (the
// primary, a back buffer, the work surface and the clipper), the locks
// that publish their pixels to the kernel, the rectangle copies between
// the work surface and the primary, the page flip and the palette. It is
// the kernel's display interface itself. The surfaces' pixels live in the
// kernel's address space, so every pointer the kernel gets into them is
// checked like any other. What the primary shows reaches the window on the
// main thread, once per frame: at the flip, or once the frame's copies are
// done.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/memory.h"
#include "host/program.h"
#include "platform/sdl_video.h"

namespace orvane {
struct Kernel;
}

namespace orvane::host {

// A surface's lock: it waits while the other thread holds the surface
// (the timer's pointer redraw locks the primary), a thread may take it
// again, and an unlock by a thread that does not hold it does nothing.
class SurfaceLock {
public:
    void lock();
    bool try_lock();
    void unlock();
    bool held_here() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched only by the holder
};

struct DdSurface {
    Addr pixels = 0;  // its buffer; the buffers live as long as the display
    bool live = false;
    std::uint16_t width = 0, height = 0;
    std::uint8_t bits = 16;
    std::uint32_t pitch = 0;
    std::int32_t dest_key = -1, source_key = -1;  // colour keys, -1 none
    SurfaceLock lock;

    bool contains(std::int32_t x, std::int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// A rectangle of a surface, right and bottom exclusive.
struct DdRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The display mode of each of the three logical modes.
struct DisplayModeInfo {
    std::uint16_t width, height;
    std::uint8_t bits;
};
inline constexpr DisplayModeInfo kDisplayModes[3] = {{320, 200, 8}, {640, 480, 16}, {320, 240, 8}};

struct PaletteEntry {
    std::uint8_t red = 0, green = 0, blue = 0, flags = 0;
};
using DdPalette = std::array<PaletteEntry, 256>;

// The 3-3-2 palette the display starts with.
DdPalette default_palette();

class Display : public ScreenModule {
public:
    using Log = std::function<void(std::string_view)>;
    // `window` shows the primary (none: nothing is shown); a 5:5:5 display
    // when `rgb555`.
    Display(Kernel& k, platform::VideoWindow* window, Log log, bool rgb555 = false);
    // The game's display: it logs to the game's log, and its start shows it
    // on the game's window in the host's mode and page flipping.
    explicit Display(GameHost& h);
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The host's screen module; a display made without a host has no start.
    bool start() override;
    void unlockbac() override { DDunlockbac(); }
    void end() override { DDendscreen(true); }
    void show_desktop(bool desktop) override { DDshowvga(desktop); }
    std::uint32_t logical_mode() const override { return ddmode.load(std::memory_order_relaxed); }
    // Shows the primary again when the timer thread drew on it, or a copy
    // landed on it, since the last present (main thread).
    void refresh() override;

    // The kernel's display interface.
    Addr locklog() override { return DDlocklog(); }
    void unlocklog() override { DDunlocklog(); }
    Addr lockphy() override { return DDlockphy(); }
    void unlockphy() override { DDunlockphy(); }
    bool try_lockphy(Addr& pixels) override;
    bool fentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        DDfentotv(x1, y1, x2, y2);
        return true;
    }
    bool tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        DDtvtofen(x1, y1, x2, y2);
        return true;
    }
    void show() override { DDshow(); }
    // A movie's frame drawn straight into the primary: no copy marks it, so
    // it is presented here, or the window would never show it.
    void show_drawn(std::int16_t, std::int16_t, std::int16_t, std::int16_t) override { present(); }
    Addr video(std::uint32_t mode) override { return DDvideo(mode); }
    Addr fliptv() override { return DDfliptv(); }
    void setpalette(const std::uint8_t* palette) override { DDsetpalette(palette); }
    std::uint8_t colour_bits() const override { return static_cast<std::uint8_t>(bitrgb); }
    // The game's 3-D device's.
    std::uint32_t free_texture_memory() const override;
    bool skyparam(const SkyParam& p) override;
    // The 3-D device's frame lives on the back buffer, or on the work
    // surface when the kernel does not flip.
    bool with_back_buffer(const BackBufferUse& use) override;

    bool DDiniscreen(std::uint32_t mode);
    bool DDendscreen(bool final);
    void DDshowvga(bool desktop);
    // A rectangle of the work surface copied onto the primary, shown at the
    // next DDshow, flip or refresh.
    Addr DDfentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
    void DDshow();
    void DDtvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
    Addr DDlocklog();
    void DDunlocklog();
    Addr DDlockphy();
    void DDunlockphy();
    void DDunlockbac();
    Addr DDvideo(std::uint32_t mode);
    Addr DDinitvideo(std::uint32_t mode);
    bool DDendall(bool final);
    bool DDClear();
    bool DDCreateFlippingSurface(std::uint32_t count);
    DdSurface* DDCreateSurface(std::uint16_t w, std::uint16_t h, bool system_memory, bool colour_key);
    std::int32_t DDColorMatch(DdSurface* s, std::uint32_t gdi_colour);
    std::int32_t DDdrawobj() const { return 0; }
    Addr DDfliptv();
    void DDsetpalette(const std::uint8_t* palette);

    // What the module keeps.
    std::atomic<std::uint32_t> ddmode{1};  // read by the timer's pointer redraw
    std::uint32_t video_mode = 1;  // the display mode last set
    std::uint16_t width = 0, height = 0;  // and its size
    std::uint8_t bits = 0;
    std::int32_t fflip = 1;  // the host's page-flipping choice
    Addr plogic = 0;
    std::uint32_t ploglarg = 0;
    Addr pphysic = 0;
    std::uint32_t iflip = 0;
    std::uint32_t videoh = 0;
    std::uint32_t bitrgb = 16;
    std::uint32_t colour_key = 0;
    bool clipper = false;

    const DdSurface& primary() const { return surfaces_[0]; }
    const DdSurface* work() const { return work_; }
    const DdSurface* back() const { return back_; }
    const DdSurface* offscreen() const { return offscreen_; }
    DdPalette palette() const;
    std::uint64_t presents() const { return presents_; }

protected:
    // A surface held for a scope.
    class Held {
    public:
        explicit Held(DdSurface& s) : s_(s) { s_.lock.lock(); }
        ~Held() { s_.lock.unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        DdSurface& s_;
    };

    void release_surfaces();
    bool map_buffers();
    void publish_physical();
    void choose_work();
    void fill(DdSurface& s, std::uint32_t value);
    // Nearest-pixel copy of src's rectangle onto dst's, each clipped to its
    // surface: a pixel whose source or destination lies outside is skipped.
    void blit(DdSurface& dst, DdRect d, DdSurface& src, DdRect r);
    // The flip chain's pages moved one place on (a chain of three with
    // `second_back`), and the new page shown.
    void flip_pages(DdSurface* second_back = nullptr);
    // The primary locked and published: its pixels, 0 when it is gone.
    Addr lock_primary();
    void present();
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    Kernel& k_;
    GameHost* host_ = nullptr;
    platform::VideoWindow* window_;
    Log log_;
    bool rgb555_;
    std::thread::id main_thread_;
    // Primary, the second page (a flip chain's back buffer or the
    // offscreen back buffer) and the offscreen work surface.
    std::array<DdSurface, 3> surfaces_;
    static constexpr std::uint32_t kBufferBytes = 640 * 480 * 2;
    DdSurface* back_ = nullptr;
    DdSurface* offscreen_ = nullptr;
    DdSurface* work_ = nullptr;
    DdPalette default_ = default_palette();
    mutable std::mutex palette_mutex_;
    DdPalette palette_{};
    std::atomic<bool> touched_{false};
    bool copied_ = false;  // the main thread copied onto the primary since its last present
    std::uint64_t presents_ = 0;
};

std::unique_ptr<ScreenModule> game_display(GameHost& h);

}  // namespace orvane::host
