// The software build's display: every mode at 8 bits per pixel with one
// palette, applied on the main thread only, and the panorama sky blitted
// from two off-screen surfaces. The palette service on any thread only
// records the new entries; they reach the display before its next copy,
// flip, wait step or message, and that application shows the primary again
// (the window shows a palette only with a present).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "host/display.h"

namespace orvane::host {

class Display8bit final : public Display {
public:
    Display8bit(Kernel& k, platform::VideoWindow* window, Log log);
    explicit Display8bit(GameHost& h);
    ~Display8bit() override;

    bool start() override;
    void refresh() override;

    // The kernel's display interface, bound to the 8-bit forms.
    Addr lockphy() override { return DDlockphy_8bit(); }
    bool fentotv(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override {
        DDfentotv_8bit(x1, y1, x2, y2);
        return true;
    }
    bool tvtofen(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) override;
    Addr video(std::uint32_t mode) override { return DDvideo_8bit(mode); }
    // A movie's frame drawn into the primary, shown with the palette that
    // came with it.
    void show_drawn(std::int16_t, std::int16_t, std::int16_t, std::int16_t) override {
        DDapplypalette();
        present();
    }
    Addr fliptv() override { return DDfliptv_8bit(); }
    void setpalette(const std::uint8_t* palette) override { DDsetpalette_8bit(palette); }
    bool skyparam(const SkyParam& p) override;
    bool with_back_buffer(const BackBufferUse&) override { return false; }

    bool DDiniscreen_8bit(std::uint32_t mode);
    Addr DDinitvideo_8bit(std::uint32_t mode);
    bool DDCreateFlippingSurface_8bit(std::uint32_t count);
    Addr DDvideo_8bit(std::uint32_t mode);
    // 256 entries of 6-bit components, entry 0 included: recorded, shown
    // at the next application. Any thread.
    std::int32_t DDsetpalette_8bit(const std::uint8_t* palette);
    // The same with 8-bit components, as a movie carries them.
    void set_entries(const DdPalette& entries);
    // The recorded entries made the display's palette, when new ones wait
    // (main thread); true when they did. The primary is shown again at the
    // next present point.
    bool DDapplypalette();
    Addr DDfentotv_8bit(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
    Addr DDfliptv_8bit();
    Addr DDlockphy_8bit() { return lock_primary(); }
    // The message step's share: a waiting palette applied and shown.
    void WMessage_8bit();

    // The panorama as the sky surfaces hold it.
    std::int32_t skyload_8bit(std::uint32_t flags, Addr image);
    std::int32_t skyparam_8bit(std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t x1, std::int16_t y1,
                               std::int16_t x2, std::int16_t y2);

    // The surfaces the display can still make; negative: no limit (a test
    // runs the display out of memory with it).
    std::int32_t surfaces_left = -1;
    // The largest surface the display makes, in bytes.
    static constexpr std::uint32_t kSurfaceBytes = kBufferBytes;

    const DdSurface& sky(int i) const { return sky_[i]; }
    const DdSurface& chain2() const { return chain2_; }
    std::uint8_t top_colour() const { return top_colour_; }
    std::uint8_t bottom_colour() const { return bottom_colour_; }
    bool pending() const;

private:
    bool map_own();
    bool make(DdSurface& s, std::uint16_t w, std::uint16_t h);
    void release_sky();
    void colour_fill(DdSurface& dst, DdRect r, std::uint8_t colour);
    // Columns [col, col + n) of a sky surface's rows [row, row + h) to (x, y)
    // of `dst`, cut to both surfaces.
    void sky_copy(DdSurface& dst, DdSurface& src, std::int32_t col, std::int32_t n, std::int32_t x,
                  std::int32_t y, std::int32_t row, std::int32_t h);

    std::array<DdSurface, 2> sky_;
    DdSurface chain2_;  // the second back buffer of a chain of three
    std::uint32_t sky_flags_ = 0;
    std::uint16_t sky_width_ = 0, sky_height_ = 0;
    std::uint8_t top_colour_ = 0, bottom_colour_ = 0;

    // The entries recorded by the palette service and their flag, taken
    // together under one lock.
    mutable std::mutex pending_mutex_;
    DdPalette pending_{};
    bool pending_flag_ = false;
};

// The software build's display, and the one of the kernel that runs on it
// (none on another display).
std::unique_ptr<ScreenModule> display_8bit(GameHost& h);
Display8bit* display_8bit_of(const Kernel& k);

}  // namespace orvane::host
