// The 3-D view's frame on the device: the viewport's rectangle of the back
// screen goes up to the device's back buffer at the frame's start, the
// background, the faces far to near and then the held-back ones are drawn
// over it, and the rectangle comes back into the back screen at the end,
// so that whatever the frame pass does next (2-D screens, copies, flips)
// sees the 3-D picture.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/face_record.h"
#include "engine/faces.h"
#include "engine/lighting.h"
#include "engine/vertex_light.h"
#include "engine/flush.h"
#include "engine/image_item.h"
#include "engine/shape_item.h"
#include "host/hwg.h"
#include "host/td3d.h"
#include "kernel/kernel.h"
#include "kernel/obj.h"

namespace orvane::host {

namespace {

namespace FR = FaceRecord;
namespace SV = ScreenVertex;
namespace SM = ShapeMaterial;

// Fractions are cut off and the ends held: 254.9 gives 254 and 300 gives 255. The test is written
// as "not above 0" so that a NaN also gives 0 and never reaches the cast.
std::uint32_t byte_of(double v) {
    if (!(v > 0)) return 0;
    return v >= 255 ? 255u : static_cast<std::uint32_t>(v);
}

// Each part is masked to its own byte, so a value past 255 loses its upper bits and cannot spill
// into the neighbouring channel.
std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

}  // namespace

// The frame's rectangle, cut to the back buffer (or the frame's target
// without one) and the device's buffer: a script's viewport may reach past
// both.
void Td3d::upload_frame(const G3Frame& f, bool back) {
    // One routine serves both directions, `back` choosing which. Left and top of d3.clear are
    // inclusive, right and bottom exclusive: {-10, 0, 330, 200} on a 320 x 200 target becomes x
    // 0..320, so w is 320 and h is 200.
    const auto use = [&](Addr target, std::uint32_t pitch, std::uint16_t width, std::uint16_t height) {
        const int x1 = std::max(d3.clear[0], 0), y1 = std::max(d3.clear[1], 0);
        const int x2 = std::min({d3.clear[2], static_cast<int>(width), platform::kBackWidth});
        const int y2 = std::min({d3.clear[3], static_cast<int>(height), platform::kBackHeight});
        // A pitch shorter than the cut row would make neighbouring rows overlap, so such a target
        // is left alone, as is an empty rectangle.
        if (target == 0 || x2 <= x1 || y2 <= y1 || pitch < static_cast<std::uint32_t>(x2) * 2) return;
        const int w = x2 - x1, h = y2 - y1;
        Memory& m = k_.mem;
        const Addr first = target + static_cast<Addr>(y1) * pitch + static_cast<Addr>(x1) * 2;
        // The last row counts only up to its last pixel, not a full pitch, so a rectangle that
        // ends exactly at the end of mapped memory still passes.
        if (!m.mapped(first, static_cast<std::uint32_t>(h - 1) * pitch + static_cast<std::uint32_t>(w) * 2)) return;
        std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * h);
        if (back) gpu_->read_rect(x1, y1, w, h, pixels.data(), w);
        for (int y = 0; y < h; ++y) {
            const std::span<std::uint8_t> row = m.bytes(first + static_cast<Addr>(y) * pitch, static_cast<std::uint32_t>(w) * 2);
            std::uint16_t* p = pixels.data() + static_cast<std::size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                // Pixels are taken apart and put together byte by byte, low byte first, so the
                // screen's layout does not depend on the host's byte order.
                if (back) {
                    row[2 * x] = static_cast<std::uint8_t>(p[x]);
                    row[2 * x + 1] = static_cast<std::uint8_t>(p[x] >> 8);
                } else {
                    p[x] = static_cast<std::uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
                }
            }
        }
        if (!back) gpu_->upload_rect(x1, y1, w, h, pixels.data(), w);
    };
    // When back_buffer is not set or answers false, the frame's own target is used in its place.
    if (!back_buffer || !back_buffer(use)) use(f.target, f.pitch, f.width, f.height);
}

void Td3d::D3beginframe(const G3Frame& f) {
    // Cleared before the early returns: after a begin that cannot draw, doface and D3endframe see
    // false and do nothing.
    d3.drawing = false;
    if (gpu_ == nullptr) return;
    // The device draws 16-bit pixels only.
    if (colour_bits_ && colour_bits_() == 8) {
        once("a 3-D view on an 8-bit screen is not drawn by the accelerated build");
        return;
    }
    d3.drawing = true;
    d3.deferred.clear();
    d3.replay = false;
    d3.face_alpha = 255;
    d3.colour_key = false;
    // No slot has this value, and neither has the untextured case (0), so the first face of the
    // frame sets its texture whatever it is. That matters because boxcol and boxtex change
    // rs.texture for the background without recording it here.
    d3.bound_slot = -2;
    // Matches neither 0 nor 0x20, so the first textured face sets rs.wrap again after boxtex has
    // turned it off.
    d3.address = -1;
    d3.untextured = false;
    d3.shadow = false;
    d3.bias = kShadowBias;
    frame_start();
    upload_frame(f, false);
    gpu_->clear_depth(d3.clear[0], d3.clear[1], d3.clear[2] - d3.clear[0], d3.clear[3] - d3.clear[1]);
    // The background is drawn with depth and fog off. The fog colour is carried over because D3fog
    // sets it outside the frame, and this reset would otherwise lose it.
    d3.rs = platform::DrawState{.texture = 0, .wrap = true, .linear = d3.sky.halved, .colour_key = false,
                                .blend = false, .depth = false, .fog = false, .fog_colour = d3.rs.fog_colour};
    if (f.background < 0 || d3.sky.on) {
        D3drawsky(d3.sky.param);
    } else {
        // A plain background is one box over the whole viewport, its colour packed as 0xRRGGBB:
        // 0x102030 gives red 16, green 32, blue 48.
        const auto at = [&](int i) { return static_cast<std::int32_t>(d3.box[i]); };
        boxcol({.x = at(0), .y = at(1), .width = at(2) - at(0), .height = at(3) - at(1),
                .red = f.background >> 16 & 0xFF, .green = f.background >> 8 & 0xFF, .blue = f.background & 0xFF,
                .alpha = 255});
    }
    // Worked out again from the density, since the reset above dropped what D3fog had set. These
    // three lines must follow the background, which is drawn without them.
    d3.rs.fog = d3.fog_density != 0;
    d3.rs.depth = true;
    d3.rs.linear = true;
}

void Td3d::D3endframe(const G3Frame& f) {
    if (!d3.drawing) return;
    // With replay set, doface draws a held-back face instead of queueing it again, so the list
    // does not grow while it is walked. The faces keep the order in which they came.
    d3.replay = true;
    for (std::size_t i = 0; i < d3.deferred.size(); ++i) doface(d3.deferred[i]);
    d3.replay = false;
    d3.deferred.clear();
    // Triangles still queued have to reach the device's buffer before the rectangle is read back
    // from it.
    gpu_->flush();
    upload_frame(f, true);
    d3.drawing = false;
    ++d3.frames;
}

// Called once for a face drawn at once. A keyed or translucent one comes here twice: first to be
// queued, then from D3endframe with replay set. The order inside is fixed: texture, shadow and
// colour state first, then the corners, because D3vertex reads that state.
void Td3d::doface(const G3Polygon& p) {
    // Before the first viewport there is no depth divisor.
    if (!d3.drawing || d3.divisor == 0) return;
    Memory& m = k_.mem;
    const Addr rec = p.record;
    if (!m.mapped(rec, FR::kSize)) return;
    const Addr img = m.get(rec, FR::facbmp);
    const bool image_ok = img != 0 && m.mapped(img, image_item::texels);
    const std::uint8_t translucency = m.get(rec, FR::translucency);
    if (!d3.replay) {
        const bool keyed = image_ok && !(m.get(img, ImageItem::flags) & ImageItem::F_OPAQUE);
        // Only the polygon is queued, not the face record it points to. The record is read again
        // at replay, so it must stay unchanged until D3endframe.
        if (keyed || translucency != 0) {
            // The 2,001st of a frame is not drawn.
            if (d3.deferred.size() < kDeferredFaces) d3.deferred.push_back(p);
            return;
        }
    }
    // Translucency 0 gives 255, fully solid; 100 gives 155.
    d3.face_alpha = static_cast<std::uint8_t>(255 - translucency);
    const Addr obj = m.get(rec, FR::obj);
    d3.second = obj != 0 && m.mapped(obj, Obj::draw_flags.off + 1) && (m.get(obj, Obj::draw_flags) & 0x04);
    const std::uint8_t mode = m.get(rec, FR::facdmode);
    const Addr mat = m.get(rec, FR::factex);
    const bool mat_ok = mat != 0 && m.mapped(mat, SM::kSize);
    const std::uint32_t facflag = m.get(rec, FR::facflag);

    // Three ways lead on from here. A slot other than 0 draws textured. Slot 0, from an untextured
    // mode or from texfind, draws flat or as a plain shadow. `straight`, a textured mode without a
    // readable image, skips both branches and keeps the state left by the face before.
    std::uint32_t slot = 0;
    bool straight = false;
    if (mode & RenderFlags::TEXTURED) {
        if (!image_ok) {
            straight = true;
        } else {
            d3.repeat_shift = p.repeat_shift & 3u;
            // The shift of 0..3 gives 1, 2, 4 or 8; D3vertex multiplies the corner's texture
            // coordinates by it.
            d3.repeat = static_cast<float>(1u << d3.repeat_shift);
            slot = texfind(img, d3.second);
        }
    }
    if (!straight && slot != 0) {
        const TexHandle& s = slots_[slot];
        d3.shadow = (mode & RenderFlags::DMSHAD) != 0;
        // D3vertex colours a shadow's corners with shadow_alpha, so here the value below 255
        // serves to switch blending on further down.
        if (d3.shadow) d3.face_alpha = 191;
        const bool opaque = m.get(img, ImageItem::flags) & ImageItem::F_OPAQUE;
        // Clearing `untextured` only on a change of slot is enough: the flat branch sets
        // bound_slot to 0, so the next textured face always comes through here.
        if (static_cast<std::int32_t>(slot) != d3.bound_slot) {
            d3.untextured = false;
            d3.rs.texture = s.texture;
            d3.colour_key = !opaque;
            // With an Argb4444 format the device's key test stays off; d3.colour_key still turns
            // blending on for the face.
            if (!has(TexFormat::Argb4444)) d3.rs.colour_key = d3.colour_key;
            d3.bound_slot = static_cast<std::int32_t>(slot);
        }
        // Opaque images always repeat. One with a colour key is clamped unless the face asks for
        // wrapping or its material has offsets.
        const bool wrap = (facflag & ShapeFace::F_WRAP) || opaque || (mat_ok && m.get(mat, SM::offsets) != 0);
        const std::int32_t address = wrap ? 0x20 : 0;
        if (address != d3.address) {
            d3.rs.wrap = wrap;
            d3.address = address;
        }
        // The texture's own sides: an image whose side is no power of two
        // lies in the corner of a larger texture.
        d3.tex_width = s.fwidth;
        d3.tex_height = s.fheight;
    } else if (!straight) {
        if (mode & RenderFlags::DMSHAD) {
            d3.shadow = true;
            d3.face_alpha = 64;
        } else {
            d3.shadow = false;
            // The palette index comes from the image if there is one, else from the material, else
            // it is 0.
            if (image_ok) d3.flat = m.get(img, ImageItem::flat_colour);
            else if (mat_ok) d3.flat = SM::colour_without_image(m, mat);
            else d3.flat = 0;
            const TexTableSwap::Hold t(tables_);
            const std::uint32_t c = t->display[d3.flat];
            const std::uint32_t comp[3] = {c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF};
            for (int i = 0; i < 3; ++i)
                d3.multiplier[i] = static_cast<std::int32_t>(static_cast<float>(comp[i]) * d3.factor[i] / 256.0f);
        }
        if (d3.bound_slot != 0) {
            d3.untextured = true;
            d3.rs.texture = 0;
            d3.bound_slot = 0;
        }
    }
    // Blending is off only for a face that is both fully solid and without a colour key.
    d3.rs.blend = !(d3.face_alpha == 255 && !d3.colour_key);

    const int corners = (facflag & ShapeFace::F_QUAD) ? 4 : 3;
    GpuVertex v[4];
    for (int i = 0; i < corners; ++i) v[i] = D3vertex(rec + FR::corner(i));
    // A scrolled face takes its texture from the screen position instead of the corners' own
    // coordinates. With a scroll_shift of 0x1000000, s is 1: sx 100 and scroll_u 28 on a texture
    // 256 wide give tu 0.5. All corners get one depth and one rhw, so the texture lies flat
    // without perspective. The fog stays as D3vertex computed it from the real depth.
    if (p.scroll_shift != 0) {
        const float s = static_cast<float>(p.scroll_shift) / 16777216.0f;
        const float sz = (d3.divisor - 100) / d3.divisor;
        for (int i = 0; i < corners; ++i) {
            v[i].sz = sz;
            v[i].rhw = 1.0f / (65000.0f * sz);
            v[i].tu = (v[i].sx + static_cast<float>(p.scroll_u & 0x7FF)) * s / d3.tex_width;
            v[i].tv = (v[i].sy + static_cast<float>(p.scroll_v & 0x7FF)) * s / d3.tex_height;
        }
    }
    const TriangleSink draw = [this](const GpuVertex& a, const GpuVertex& b, const GpuVertex& c) { D3drawtri(a, b, c); };
    // A quad is split along the diagonal from corner 0 to corner 2, both halves running round the
    // same way.
    if (corners == 4) D3cliptri(d3.clip, 0, v[0], v[3], v[2], draw);
    D3cliptri(d3.clip, 0, v[0], v[2], v[1], draw);
}

// Turns one corner of a face record into a device vertex. It relies on doface having set the
// shadow, colour and texture state and having refused a divisor of 0.
GpuVertex Td3d::D3vertex(Addr corner) const {
    const Memory& m = k_.mem;
    GpuVertex v;
    // Positions are held in sixteenths of a pixel: 1608 is 100.5.
    v.sx = static_cast<float>(m.get(corner, SV::x)) / 16.0f;
    v.sy = static_cast<float>(m.get(corner, SV::y)) / 16.0f;
    v.sz = static_cast<float>(m.get(corner, SV::depth)) / d3.divisor;
    const std::uint32_t light[3] = {m.get(corner, SV::red), m.get(corner, SV::green), m.get(corner, SV::blue)};
    if (d3.shadow) {
        v.colour = argb(d3.shadow_alpha, 0, 0, 0);
        // The bias is negative and so brings the shadow slightly nearer than the surface it lies
        // on. Fog and rhw below are taken from the shifted depth.
        v.sz += d3.bias;
    } else if (!d3.untextured) {
        v.colour = argb(d3.face_alpha, light[0], light[1], light[2]);
    } else {
        std::uint32_t c[3];
        // Light picks a table entry, which scales the face's colour: entry 128 with a multiplier
        // of 200 gives 128 * 200 >> 8 = 100.
        for (int i = 0; i < 3; ++i)
            c[i] = byte_of(static_cast<double>((std::int64_t{d3.table[i][light[i]]} * d3.multiplier[i]) >> 8));
        v.colour = argb(d3.face_alpha, c[0], c[1], c[2]);
    }
    if (!d3.untextured) {
        const float u = m.get(corner, SV::u), t = m.get(corner, SV::v);
        // Halving both the coordinate and the side gives the same place less the lowest bit: u 101
        // on a width of 256 becomes 50 / 128.
        if (vramlow) {
            v.tu = static_cast<float>(m.get(corner, SV::u) >> 1) * d3.repeat / (d3.tex_width / 2);
            v.tv = static_cast<float>(m.get(corner, SV::v) >> 1) * d3.repeat / (d3.tex_height / 2);
        } else {
            v.tu = u * d3.repeat / d3.tex_width;
            v.tv = t * d3.repeat / d3.tex_height;
        }
    }
    // 255 means no fog, and the value falls with depth past a quarter of the range. Density 100 at
    // sz 0.75 takes off 0.5 * 1.4 * 100 = 70 and leaves 185.
    std::uint32_t fog = 255;
    if (d3.fog_density != 0 && v.sz > 0.25f)
        fog = 255 - std::min<std::uint32_t>(255, byte_of((v.sz - 0.25) * 1.4 * d3.fog_density));
    v.specular = fog << 24;
    v.rhw = rhw_of(v.sz);
    return v;
}

// Draws with d3.rs as it stands at the call, so callers set the state first. They also make sure
// that gpu_ exists: the boxes test it, and faces are drawn only after a begin that found it.
void Td3d::D3drawtri(const GpuVertex& a, const GpuVertex& b, const GpuVertex& c) {
    const GpuVertex v[3] = {a, b, c};
    gpu_->draw_triangles(d3.rs, v);
}

namespace {

// The four corners of a box, inside `r`.
void box_corners(const D3Box& b, const ClipRect& r, GpuVertex (&v)[4], std::uint32_t colour) {
    const float x0 = static_cast<float>(b.x), y0 = static_cast<float>(b.y);
    const float x1 = x0 + static_cast<float>(b.width), y1 = y0 + static_cast<float>(b.height);
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) {
        // The corners run from the top left through top right and bottom right to bottom left, so
        // 0-1-2 and 0-2-3 make up the box.
        v[i] = GpuVertex{.sx = xs[i], .sy = ys[i], .sz = static_cast<float>(b.z), .rhw = 1, .colour = colour,
                         .specular = 0};
        D3clamp(r, v[i]);
    }
}

}  // namespace

// Boxes are pulled inside the box rectangle, one past the clip rectangle's
// right and bottom: GL draws a pixel whose centre lies on a left or top
// edge, never on a right or bottom one, so that a box cut at the clip
// rectangle would lose the viewport's last column and row.
void Td3d::boxcol(const D3Box& b) {
    if (gpu_ == nullptr || b.width <= 0 || b.height <= 0) return;
    d3.rs.texture = 0;
    GpuVertex v[4];
    box_corners(b, {d3.box[0], d3.box[1], d3.box[2], d3.box[3]}, v,
                argb(static_cast<std::uint32_t>(b.alpha), byte_of(b.red), byte_of(b.green), byte_of(b.blue)));
    D3drawtri(v[0], v[1], v[2]);
    D3drawtri(v[0], v[2], v[3]);
}

void Td3d::boxtex(const D3Box& b) {
    if (gpu_ == nullptr || b.width <= 0 || b.height <= 0 || b.slot == 0 || b.slot >= kTexSlots) return;
    const TexHandle& s = slots_[b.slot];
    // A side of 0 would be divided by below.
    if (!s.used || s.texture == 0 || s.fwidth == 0 || s.fheight == 0) return;
    d3.rs.texture = s.texture;
    // Clamped: a pixel centre on a tile's first column may land a hair
    // before it, and wrapping would show the tile's last column there.
    d3.rs.wrap = false;
    GpuVertex v[4];
    box_corners(b, {d3.box[0], d3.box[1], d3.box[2], d3.box[3]}, v,
                argb(static_cast<std::uint32_t>(b.alpha), byte_of(b.red), byte_of(b.green), byte_of(b.blue)));
    // The texture coordinates are set after the corners have been pulled in and span the whole
    // texel rectangle, so that rectangle has to match the part of the box inside the viewport.
    const float u0 = b.u / s.fwidth, v0 = b.v / s.fheight;
    const float u1 = (b.u + b.texel_width) / s.fwidth, v1 = (b.v + b.texel_height) / s.fheight;
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i) {
        v[i].tu = us[i];
        v[i].tv = vs[i];
    }
    D3drawtri(v[0], v[1], v[2]);
    D3drawtri(v[0], v[2], v[3]);
}

// Keeps the viewport in three forms. For 320 x 200 at 0, 0, `clip` is {0, 0, 319, 199} for faces,
// while `box` and `clear` end at 320 and 200 for boxes, depth clearing and the copies.
void Td3d::D3viewport(std::int32_t near, std::int32_t far, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) {
    d3.vp_x = x, d3.vp_y = y, d3.vp_width = width, d3.vp_height = height, d3.vp_near = near, d3.vp_far = far;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    d3.clip = {fx, fy, fx + static_cast<float>(width) - 1, fy + static_cast<float>(height) - 1};
    d3.box = {fx, fy, fx + static_cast<float>(width), fy + static_cast<float>(height)};
    // The margin keeps depths at the far distance below 1: far 10000 gives 10800, and 10000 /
    // 10800 is about 0.93. A far of 0 leaves the divisor 0, and doface then draws nothing.
    d3.divisor = static_cast<float>(far) * 1.08f;
    d3.clear = {x, y, x + width, y + height};
    // The fog's start and end depend on the divisor just changed.
    D3fog(d3.fog_args.density, d3.fog_args.red, d3.fog_args.green, d3.fog_args.blue);
}

// A negative shade offset or scale would wrap the colour bytes: entries
// stay within 0..255.
void Td3d::build_tables() {
    for (int c = 0; c < 3; ++c) {
        for (std::int32_t i = 0; i < d3.levels; ++i)
            d3.table[c][i] = static_cast<std::int32_t>(
                byte_of(std::trunc((static_cast<float>(d3.offset) + static_cast<float>(i) * d3.slope[c]) *
                                   d3.factor[c] / 256.0f)));
        d3.table[c][d3.levels] = static_cast<std::int32_t>(std::clamp(d3.factor[c], 0.0f, 256.0f));
    }
}

// 256 leaves colours as they are, and larger values are cut to it. The tables contain the factors,
// so they are rebuilt here.
void Td3d::D3colorscale(std::int32_t r, std::int32_t g, std::int32_t b) {
    const std::int32_t v[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) d3.factor[i] = static_cast<float>(std::min(v[i], 256));
    d3.factor[3] = 255;
    build_tables();
}

// Sets up the shade tables, then the fog. The arguments are stored because D3viewport applies them
// again. The shade offset is halved toward zero: 65 gives 32.
void Td3d::D3fogpalette(std::int32_t flags, std::int32_t density, std::int32_t shade_offset, std::int32_t red,
                        std::int32_t green, std::int32_t blue) {
    d3.shadow_alpha = 255;
    d3.offset = shade_offset / 2;
    d3.levels = 256;
    d3.slope = {1, 1, 1};
    build_tables();
    d3.fog_args = {flags, density, red, green, blue};
    D3fog(density, red, green, blue);
}

void Td3d::D3fog(std::int32_t density, std::int32_t red, std::int32_t green, std::int32_t blue) {
    d3.fog_density = density;
    if (density == 0) {
        d3.rs.fog = false;
        return;
    }
    const auto cut = [](std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    // Packed as 0xRRGGBB, each part held to 0..255 first so that none runs into the next.
    d3.rs.fog_colour = cut(red) << 16 | cut(green) << 8 | cut(blue);
    float start = d3.divisor != 0 ? d3.divisor * 0.25f : 2000.0f;
    start = std::min(start, 2000.0f);
    float end = d3.divisor != 0 ? d3.divisor * 50.0f * 255.0f / 65.0f / static_cast<float>(density) : 10000.0f;
    // A high density can put the end before the start: divisor 1080 and density 1000 give 270 and
    // about 212, so the end becomes 2270.
    if (end <= start) end = start + 2000;
    d3.fog_start = start;
    d3.fog_end = end;
    // The factor of each vertex does the fogging; start and end alter
    // nothing drawn.
    d3.rs.fog = true;
}

}  // namespace orvane::host

namespace orvane {

// Like the other entry points below, does nothing when the kernel has no Td3d.
void D3viewport(Kernel& k, const ViewportArgs& a) {
    if (host::Td3d* d = host::td3d_of(k)) d->D3viewport(a.near, a.far, a.x, a.y, a.width, a.height);
}

void D3colorscale(Kernel& k, std::int32_t, std::int32_t r, std::int32_t g, std::int32_t b, std::uint32_t) {
    if (host::Td3d* d = host::td3d_of(k)) d->D3colorscale(r, g, b);
}

// The script's ramp value is what Td3d takes as the fog density.
void D3fogpalette(Kernel& k, const FogPaletteArgs& a) {
    if (host::Td3d* d = host::td3d_of(k)) d->D3fogpalette(a.flags, a.ramp, a.shade, a.red, a.green, a.blue);
}

void D3nop(Kernel&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

void D3beginframe(Kernel& k, G3Frame& f) {
    if (host::Td3d* d = host::td3d_of(k)) d->D3beginframe(f);
}

// The render flags are put right in the record before the device is looked up, so this happens
// even when the answer is false. True means that a Td3d took the polygon, not that it was drawn:
// it may have been queued or skipped.
bool doface(Kernel& k, const G3Frame&, const G3Polygon& p) {
    g3_fix_render_flags(k.mem, p.record);
    host::Td3d* d = host::td3d_of(k);
    if (d == nullptr) return false;
    d->doface(p);
    return true;
}

void D3endframe(Kernel& k, const G3Frame& f) {
    if (host::Td3d* d = host::td3d_of(k)) d->D3endframe(f);
}

// Only begin, draw and end come from this backend; faces, billboards and lights go through the g3_
// routines.
const G3Backend d3_backend{.begin = D3beginframe,
                           .draw = doface,
                           .end = D3endframe,
                           .draw_face = g3_draw_face,
                           .draw_billboard = g3_draw_billboard,
                           .prepare_lights = g3_prepare_lights,
                           .light_vertex = g3_light_vertex_mode};

}  // namespace orvane
