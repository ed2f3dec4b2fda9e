// The 3-D device on OpenGL: a 3.3 core context on a hidden SDL window of
// its own (SDL's renderer keeps its own context, so each entry makes this
// one current first), a 640 x 480 back buffer with its z-buffer in a
// framebuffer object, and textures counted in bytes against a budget.
// Main thread only. The cache above it sees only this interface, so the
// tests put a recording device in its place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::platform {

// The texture formats a device offers: 8-bit palettised (expanded through
// the palette at upload), 16-bit 5:6:5, 5:5:5 and 4:4:4:4 (alpha in the top
// nibble).
enum class TexFormat : std::uint8_t { Pal8, Rgb565, Rgb555, Argb4444 };

constexpr std::uint32_t bytes_per_texel(TexFormat f) { return f == TexFormat::Pal8 ? 1 : 2; }

// A palette for 8-bit textures: 0xRRGGBB words.
using TexPalette = std::array<std::uint32_t, 256>;

inline constexpr int kBackWidth = 640, kBackHeight = 480;
inline constexpr int kTextureSideMax = 1024;
inline constexpr std::uint32_t kTextureBudget = 16u << 20;

// A pre-transformed, pre-lit vertex: pixel position with pixel centres on
// whole numbers, depth 0..1, rhw = 1 / w (perspective-correct texturing);
// colour 0xAARRGGBB; the fog factor in the specular word's top byte (255
// no fog); texture coordinates.
struct GpuVertex {
    float sx = 0, sy = 0, sz = 0, rhw = 1;
    std::uint32_t colour = 0, specular = 0xFF000000u;
    float tu = 0, tv = 0;
};

// What a batch of triangles is drawn with. A texture the device does not
// hold draws the vertex colour. Colour = texel x vertex; alpha = the
// texel's when its format has one (4:4:4:4), else the vertex's; with the
// colour key a keyed texel is not drawn.
struct DrawState {
    std::uint32_t texture = 0;
    bool wrap = true, linear = true, colour_key = false, blend = false, depth = true, fog = false;
    std::uint32_t fog_colour = 0;  // 0xRRGGBB
    bool operator==(const DrawState&) const = default;
};

class GpuDevice {
public:
    virtual ~GpuDevice() = default;

    virtual std::string renderer() const = 0;
    virtual std::string version() const = 0;
    virtual bool hardware() const = 0;
    // Textures must be square.
    virtual bool square_only() const = 0;
    // In the device's order of preference.
    virtual std::vector<TexFormat> texture_formats() const = 0;

    // The back buffer (15 or 16 colour bits) and its z-buffer: the depth's
    // bits, 0 when none could be made.
    virtual int make_framebuffer(int colour_bits) = 0;

    virtual std::uint32_t budget() const = 0;
    virtual std::uint32_t bytes_held() const = 0;
    // A texture of w x h texels, rows w texels apart (16-bit ones as
    // little-endian words); an 8-bit one through `palette`. Keyed: texel
    // value 0 is not drawn. Its id, 0 when refused (bad size, no palette
    // for 8-bit texels, over the budget, or the driver's refusal).
    virtual std::uint32_t create_texture(TexFormat f, int w, int h, const std::uint8_t* texels,
                                         const TexPalette* palette, bool keyed) = 0;
    virtual void delete_texture(std::uint32_t id) = 0;

    // A rectangle of the back buffer, top row first, 16-bit pixels in the
    // back buffer's format, rows `pitch` pixels apart; clipped to the
    // buffer.
    virtual void upload_rect(int x, int y, int w, int h, const std::uint16_t* pixels, int pitch) = 0;
    virtual void read_rect(int x, int y, int w, int h, std::uint16_t* out, int pitch) = 0;

    // The z-buffer of a rectangle to the far end; clipped to the buffer.
    virtual void clear_depth(int x, int y, int w, int h) = 0;
    // Triangles, three vertices each, no culling, depth tested less or
    // equal and clamped rather than cut. They may wait in a batch until the
    // state changes, `flush` or any other call; a triangle with a value
    // that is not finite, or rhw not above 0, is not drawn.
    virtual void draw_triangles(const DrawState& s, std::span<const GpuVertex> v) = 0;
    virtual void flush() = 0;
};

// A vertex GL can take: finite, with rhw above 0.
bool drawable(const GpuVertex& v);

// The OpenGL device, with `budget` bytes for textures; null, after setting
// `why`, when no 3.3 core context can be had.
std::unique_ptr<GpuDevice> open_gl_device(std::uint32_t budget, std::string& why);

// A back-buffer rectangle clipped to the buffer: false when nothing is
// left. x, y, w, h are cut; dx, dy say how far the origin moved.
struct ClippedRect {
    int x, y, w, h, dx, dy;
};
bool clip_to_back(int x, int y, int w, int h, ClippedRect& out);

}  // namespace orvane::platform
