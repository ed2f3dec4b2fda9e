// A kernel with a small 16-bit work screen and display, a region for items
// and object records, and a display host that records what it is asked:
// enough to drive the 2-D layer without a game.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/draw2d.h"
#include "engine/image_item.h"
#include "engine/sprite.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/palette_state.h"
#include "kernel/screen_state.h"
#include "kernel/variant.h"
#include "tests/support/test_host.h"
#include "tests/support/variant_copy.h"

namespace orvane::test {

struct FakeDisplay : HostDisplay {
    Addr phys = 0;
    bool answer_copy = false, answer_sky = false;
    std::vector<SkyParam> skies;
    std::function<void()> on_copy;  // inside the host's answer to a present
    int objects = 0, palettes = 0, locks = 0;
    std::uint32_t mode = 0xFFFF;
    std::uint8_t bits = 16;

    Addr lockphy() override {
        ++locks;
        return phys;
    }
    bool drawobj(Addr, Addr, std::int16_t, std::int16_t, std::int16_t, std::int16_t) override {
        ++objects;
        return false;
    }
    bool skyparam(const SkyParam& p) override {
        skies.push_back(p);
        return answer_sky;
    }
    bool fentotv(std::int16_t, std::int16_t, std::int16_t, std::int16_t) override {
        if (on_copy) on_copy();
        return answer_copy;
    }
    Addr video(std::uint32_t m) override {
        mode = m;
        return 0;
    }
    void setpalette(const std::uint8_t*) override { ++palettes; }
    std::uint8_t colour_bits() const override { return bits; }
};

// Palette index i (below 64) shows as green i: colour i << 5 in 5:6:5, so a
// 16-bit pixel reads back as its index. The screens start at 0xFFFF, which
// no index shows.
struct SpriteKernel {
    static constexpr std::int32_t kW = 16, kH = 8;
    static constexpr std::uint32_t kPitch = kW * 2 + 4;
    static constexpr std::uint16_t kBackground = 0xFFFF;

    SpriteKernel() {
        variant = *t.k.variant;
        variant.draw2d = spr_draw2d<std::uint16_t>;
        variant.screen.build_colour_tables = spr_build_colour_tables;
        k().variant = &variant.variant;
        k().host.display = &display;
        data = m().map(0x10000, "items");
        next = data + 0x100;
        k().core.pointer_image = alloc(32 * 32);
        work = m().map(kPitch * kH, "work screen");
        display.phys = m().map(kPitch * kH, "display");
        k().logical = {work, 0, 0, kW - 1, kH - 1, kW, kH, kPitch};
        k().target = k().logical;
        k().physical = {display.phys, kW, kH, kPitch};
        k().hires = 1;
        clip(0, 0, kW - 1, kH - 1);
        clear(work);
        clear(display.phys);
        PaletteBytes p{};
        for (int i = 0; i < 64; ++i) p[3 * i + 1] = static_cast<std::uint8_t>(i);
        set_palette(p);
    }

    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }

    // A displayed palette, with the colour tables built from it.
    void set_palette(const PaletteBytes& p) {
        const PaletteTurn turn(k());
        k().pal->block.displayed = p;
        spr_build_colour_tables(turn, k());
    }

    void clip(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
        k().scr->clip_window = {x1, y1, x2, y2};
    }
    void clear(Addr screen) {
        for (std::uint32_t i = 0; i < kPitch * kH; i += 2) m().put16(screen + i, kBackground);
    }

    // Bytes of the item region, 16-aligned.
    Addr alloc(std::uint32_t n) {
        const Addr a = next;
        next += (n + 15) & ~15u;
        return a;
    }
    Addr image(std::int32_t w, std::int32_t h, const std::vector<std::uint8_t>& texels, std::uint8_t flags = 0,
               std::int16_t hot_x = 0, std::int16_t hot_y = 0, std::uint8_t blank = 0) {
        const Addr a = alloc(ImageItem::kPixels + static_cast<std::uint32_t>(texels.size()));
        m().set(a, ImageItem::kind, ImageItem::KIND_8BIT);
        m().set(a, ImageItem::width, static_cast<std::uint16_t>(w));
        m().set(a, ImageItem::height, static_cast<std::uint16_t>(h));
        m().set(a, ImageItem::hot_x, hot_x);
        m().set(a, ImageItem::hot_y, hot_y);
        m().set(a, ImageItem::flags, flags);
        m().set(a, ImageItem::blank_columns, blank);
        for (std::size_t i = 0; i < texels.size(); ++i) m().put8(a + ImageItem::kPixels + i, texels[i]);
        return a;
    }
    // A slot holding a self-relative offset to `to`.
    Addr slot_to(Addr to) {
        const Addr s = alloc(4);
        m().put32(s, to - s);
        return s;
    }
    Addr object(std::uint8_t kind, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                Addr item_slot = 0) {
        const Addr o = alloc(Obj::kSize);
        m().set(o, Obj::kind, kind);
        m().set(o, Obj::scale, std::uint16_t{0x100});
        m().set(o, Obj::rect_x1, x1);
        m().set(o, Obj::rect_y1, y1);
        m().set(o, Obj::rect_x2, x2);
        m().set(o, Obj::rect_y2, y2);
        m().set(o, Obj::screen_w, static_cast<std::uint16_t>(x2 - x1 + 1));
        m().set(o, Obj::screen_h, static_cast<std::uint16_t>(y2 - y1 + 1));
        m().set(o, Obj::item, item_slot);
        return o;
    }

    // One character a pixel: '.' the background, else the index shown.
    std::vector<std::string> rows(Addr screen) {
        std::vector<std::string> out;
        for (std::int32_t y = 0; y < kH; ++y) {
            std::string r;
            for (std::int32_t x = 0; x < kW; ++x) {
                const std::uint16_t p = m().u16(screen + y * kPitch + 2 * x);
                r += p == kBackground ? '.' : "0123456789abcdefghijklmnopqrstuvwxyz"[(p >> 5) % 36];
            }
            out.push_back(r);
        }
        return out;
    }

    TestKernel t;
    VariantCopy variant;
    FakeDisplay display;
    Addr data = 0, next = 0, work = 0;
};

}  // namespace orvane::test
