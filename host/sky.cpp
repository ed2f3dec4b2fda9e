// The 3-D view's panorama: the backdrop picture cut into 256 x 256 tiles
// (128 x 128 when texture memory is short) in the texture cache, and drawn
// behind the frame as flat bands above and below and textured boxes
// between.
#include <algorithm>
#include <vector>

#include "engine/image_item.h"
#include "host/hwg.h"
#include "host/td3d.h"
#include "kernel/kernel.h"

namespace orvane::host {

namespace {

// kMaxTiles bounds each direction and is also the row stride of sky.tiles: the tile at row 1,
// column 2 sits at 1 * 8 + 2 = 10, however many columns are loaded.
constexpr std::uint32_t kTile = 256, kMaxTiles = 8;
// A mode with this bit set keeps full 256 x 256 tiles even while vramlow is set.
constexpr std::uint32_t kKeepHalfSize = 0x800;

}  // namespace

// The caller gets true whatever happens. On failure sky.loaded keeps its former value, so
// D3drawsky can still see that the asked picture is not the loaded one.
bool Td3d::skyload(std::uint32_t mode, Addr image) {
    d3.sky.mode = mode;
    d3.sky.image = image;
    if (skyload2(mode, image)) d3.sky.loaded = image;
    return true;
}

// Checks the header before reading any field from it, then the texels, and cuts the picture row by
// row into cache slots. Mode 0 switches the sky off and counts as success.
bool Td3d::skyload2(std::uint32_t mode, Addr image) {
    namespace ii = image_item;
    D3Sky& sky = d3.sky;
    if (mode == 0) {
        sky.on = false;
        return true;
    }
    const Memory& m = k_.mem;
    if (image == 0 || !m.mapped(image, ii::texels)) {
        sky.on = false;
        return false;
    }
    const std::uint32_t w = m.get(image, ImageItem::width), h = m.get(image, ImageItem::height);
    // A side of 0 has no column to start from: no sky.
    if (w == 0 || h == 0 || m.get(image, ImageItem::kind) != kImageKind || !m.mapped(image + ii::texels, w * h)) {
        sky.on = false;
        return false;
    }
    if (gpu_ == nullptr) return false;
    sky.halved = vramlow && !(mode & kKeepHalfSize);
    // power2 stops at 1,024: a wider picture's tiles past the fourth are
    // never loaded, and the drawing leaves them out.
    sky.across = std::min((power2(w) - 1) / kTile + 1, kMaxTiles);
    // Tiles are counted on the power-of-two side: a height of 400 rounds to 512, giving 511 / 256
    // + 1 = 2 rows, and a height of 256 gives 1.
    sky.down = std::min((power2(h) - 1) / kTile + 1, kMaxTiles);
    sky.tiles.fill(0);
    log_("skyload2 ok");
    const std::uint32_t side = sky.halved ? kTile / 2 : kTile;
    std::vector<std::uint8_t>& buf = sky_staging_;
    buf.resize(kTile * kTile);
    const std::uint8_t* texels = m.bytes(image + ii::texels, w * h).data();
    for (std::uint32_t row = 0; row < sky.down; ++row) {
        for (std::uint32_t col = 0; col < sky.across; ++col) {
            const std::uint32_t x0 = col * kTile, y0 = row * kTile;
            // The texels this tile really has. With w = 640 the columns start at 0, 256, 512 and
            // 768: the third gets cw = 128, the fourth 0, since 640 - 768 would wrap in unsigned
            // arithmetic.
            const std::uint32_t cw = x0 < w ? std::min(kTile, w - x0) : 0, ch = y0 < h ? std::min(kTile, h - y0) : 0;
            // What the part leaves uncovered keeps what the buffer held.
            const std::uint32_t step = sky.halved ? 2 : 1;
            // Halving keeps every second texel of every second row: texel (10, 4) of a tile lands
            // at 2 * 128 + 5 = 261.
            for (std::uint32_t y = 0; y < ch; y += step)
                for (std::uint32_t x = 0; x < cw; x += step)
                    buf[(y / step) * side + x / step] = texels[(y0 + y) * w + x0 + x];
            const std::uint32_t slot = texalloc(side * side, 0);
            if (slot == 0) return false;
            TexHandle& s = slots_[slot];
            // The slot belongs to no image, so texfind cannot match it to one by a nonzero
            // address.
            s.image = 0;
            s.generation = generation_;
            s.width = s.height = side;
            s.fwidth = s.fheight = static_cast<float>(side);
            // The buffer is already at its final size, so texload must not halve it again. Kind 0
            // loads without a colour key.
            texload(slot, side, side, std::span<const std::uint8_t>(buf.data(), side * side), 0, false, 1, 1);
            sky.tiles[row * kMaxTiles + col] = slot;
        }
    }
    sky.tile_size = static_cast<float>(side);
    sky.width = static_cast<std::int32_t>(w);
    sky.height = static_cast<std::int32_t>(h);
    sky.pow_width = static_cast<float>(power2(w));
    sky.pow_height = static_cast<float>(power2(h));
    // Palette indexes, not colours: the first texel of the first row and of the last row fill the
    // bands above and below, so those follow a palette change without a reload.
    sky.top_colour = texels[0];
    sky.bottom_colour = texels[(h - 1) * w];
    sky.on = true;
    sky.this_frame = false;
    return true;
}

// Only notes the request; D3drawsky draws it later. The asked image is recorded even while the sky
// is off.
bool Td3d::skyparam(const SkyParam& p) {
    d3.sky.asked = p.image;
    // Off: no sky at all, the software one neither.
    if (!d3.sky.on) return true;
    d3.sky.param = {p.first_width, p.start_column, p.top, p.x1, p.y1, p.x2, p.y2};
    d3.sky.this_frame = true;
    return true;
}

bool Td3d::D3drawsky(const std::array<std::int32_t, 7>& p) {
    D3Sky& sky = d3.sky;
    if (!sky.this_frame) return false;
    // One request is good for one drawing: without a new skyparam the next call returns false.
    sky.this_frame = false;
    // Also true after a cache clear, which sets sky.loaded to 0. The order matters: Wclrtex zeroes
    // sky.loaded, so the new value has to be stored after it.
    if (sky.asked != sky.loaded) {
        Wclrtex(-2);
        sky.loaded = sky.asked;
        skyload2(sky.mode, sky.loaded);
    }
    if (!sky.on || sky.width <= 0 || sky.height <= 0) return false;
    // Plain names, not a structured binding: the band lambda below captures
    // them, which clang 14 (the fuzz build's compiler) refuses for bindings.
    const std::int32_t first = p[0], start_in = p[1], top = p[2], x1 = p[3], y1 = p[4], x2 = p[5], y2 = p[6];
    // The remainder keeps the sign of its dividend: with a width of 640, a start of -10 stays -10
    // and becomes 630, a valid column.
    std::int32_t start = start_in % sky.width;
    if (start < 0) start += sky.width;
    const std::int32_t tile = static_cast<std::int32_t>(kTile);

    // Pins one set of colour tables, so both bands take their colours from the same palette even
    // if another is set meanwhile.
    const TexTableSwap::Hold t(tables_);
    const auto band = [&](std::uint8_t index, std::int32_t from, std::int32_t to) {
        const std::uint32_t c = t->display[index];
        const std::uint32_t comp[3] = {c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF};
        std::int32_t rgb[3];
        // A factor of 256 leaves the colour as it is; 128 turns a component of 200 into 100.
        for (int i = 0; i < 3; ++i) rgb[i] = static_cast<std::int32_t>(static_cast<float>(comp[i]) * d3.factor[i] / 256);
        boxcol({.x = x1, .y = from, .width = x2 - x1 + 1, .height = to - from + 1, .red = rgb[0], .green = rgb[1],
                .blue = rgb[2], .alpha = 255});
    };
    if (y1 < top) band(sky.top_colour, y1, std::min(top - 1, y2));

    if (top < y2 + 1 && y1 < top + sky.height) {
        std::int32_t rgb[3];
        for (int i = 0; i < 3; ++i) rgb[i] = static_cast<std::int32_t>(d3.factor[i] * 255 / 256);
        // Rows of tiles wholly above the view are skipped: with top = 0 and y1 = 300 drawing
        // starts at row 1.
        const std::int32_t first_row = y1 > top ? (y1 - top) / tile : 0;
        const std::int32_t last_row = (std::min(y2, top + sky.height - 1) - top) / tile;
        const auto tile_box = [&](std::int32_t row, std::int32_t col, std::int32_t x, std::int32_t y,
                                  std::int32_t u, std::int32_t v, std::int32_t w, std::int32_t h) {
            // Tiles the table lacks (past the fourth, or not loaded) are not
            // drawn.
            if (row < 0 || col < 0 || static_cast<std::uint32_t>(row) >= sky.down ||
                static_cast<std::uint32_t>(col) >= sky.across)
                return;
            const std::uint32_t slot = sky.tiles[static_cast<std::size_t>(row) * kMaxTiles + col];
            if (slot == 0 || w <= 0 || h <= 0) return;
            D3Box b{.slot = slot, .x = x, .y = y, .z = 0, .width = w, .height = h};
            b.u = static_cast<float>(u), b.v = static_cast<float>(v);
            b.texel_width = static_cast<float>(w), b.texel_height = static_cast<float>(h);
            if (sky.halved) {
                // Halved tiles need halved coordinates, drawn in by half a texel at each edge: a
                // whole tile runs from 0.5 over 127 texels to 127.5, inside its 128.
                b.u = b.u * 0.5f + 0.5f, b.v = b.v * 0.5f + 0.5f;
                b.texel_width = b.texel_width * 0.5f - 1, b.texel_height = b.texel_height * 0.5f - 1;
            }
            b.red = rgb[0], b.green = rgb[1], b.blue = rgb[2], b.alpha = 255;
            boxtex(b);
        };
        for (std::int32_t row = first_row; row <= last_row; ++row) {
            std::int32_t y = top + tile * row, v = 0;
            // A first row cut by the view's upper edge starts inside its tile: top = 0, y1 = 300
            // gives v = 300 - 256 = 44.
            if (row == first_row && y1 > y) v = y1 - y, y = y1;
            // The least of what is left of the tile, of the picture and of the view. For v = 44, a
            // height of 400 and y2 = 479 that is min(212, 100, 180) = 100.
            const std::int32_t h = std::min({tile - v, sky.height - tile * row - v, y2 + 1 - y});
            // From the start column up to the first segment's width, then
            // from the picture's first column.
            const auto run = [&](std::int32_t column, std::int32_t x, std::int32_t width) {
                std::int32_t col = column / tile, u = column % tile;
                const std::int32_t end = std::min(x + width, x2 + 1);
                while (x < end && col * tile + u < sky.width) {
                    // Each box ends at the tile's edge, the segment's end or the picture's edge.
                    // Column 600 of a 640 wide picture is tile 2, u = 88, and gives min(168, end -
                    // x, 40), at most 40 columns.
                    const std::int32_t w = std::min({tile - u, end - x, sky.width - col * tile - u});
                    tile_box(row, col, x, y, u, v, w, h);
                    x += w;
                    ++col;
                    u = 0;
                }
            };
            // Both segments stop at the picture's right edge and at x2; neither wraps by itself.
            // The wrap comes from the second one starting at column 0.
            run(start, x1, first);
            run(0, x1 + first, x2 + 1 - (x1 + first));
        }
    }

    // y1 wins when the picture ends above the view; the band then fills it all.
    const std::int32_t below = std::max(y1, top + sky.height);
    if (below <= y2) band(sky.bottom_colour, below, y2);
    return true;
}

}  // namespace orvane::host

namespace orvane {

// Without a device enrolled for this kernel the call does nothing.
void skyload(Kernel& k, std::uint32_t flags, std::uint32_t image) {
    if (host::Td3d* d = host::td3d_of(k)) d->skyload(flags, image);
}

}  // namespace orvane
