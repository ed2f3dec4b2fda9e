/*
 * Keeps in memory what a graphics device would hold, so that tests can inspect it. Creating and
 * deleting textures keep held_ equal to the texel bytes of the live ones, and the budget is
 * checked against that sum. Pixel transfers work on the back buffer and leave no entry in the call
 * list.
 */
#include "tests/support/recording_gpu.h"

namespace orvane::test {

int RecordingGpu::make_framebuffer(int colour_bits) {
    calls.push_back("framebuffer " + std::to_string(colour_bits));
    return depth_bits;
}

std::uint32_t RecordingGpu::create_texture(platform::TexFormat f, int w, int h, const std::uint8_t* texels,
                                           const platform::TexPalette* palette, bool keyed) {
    calls.push_back("texture " + std::to_string(w) + "x" + std::to_string(h));
    // The request is logged even when refused. Ids count from 1, leaving 0 to mean failure.
    if (w <= 0 || h <= 0 || w > platform::kTextureSideMax || h > platform::kTextureSideMax || texels == nullptr)
        return 0;
    if (f == platform::TexFormat::Pal8 && palette == nullptr) return 0;
    const std::uint32_t bytes = static_cast<std::uint32_t>(w * h) * platform::bytes_per_texel(f);
    // Filling the budget exactly is allowed; palettes are not counted.
    if (held_ + bytes > budget_bytes) return 0;
    Texture t{f, w, h, std::vector<std::uint8_t>(texels, texels + bytes), std::nullopt, keyed};
    if (palette != nullptr) t.palette = *palette;
    held_ += bytes;
    // Set on success only, so a refused texture leaves last() on the one before.
    last_id_ = next_id_++;
    textures.emplace(last_id_, std::move(t));
    return last_id_;
}

void RecordingGpu::delete_texture(std::uint32_t id) {
    const auto it = textures.find(id);
    // An unknown id is ignored and not logged.
    if (it == textures.end()) return;
    held_ -= static_cast<std::uint32_t>(it->second.texels.size());
    textures.erase(it);
    calls.push_back("delete " + std::to_string(id));
}

void RecordingGpu::upload_rect(int x, int y, int w, int h, const std::uint16_t* pixels, int pitch) {
    platform::ClippedRect c;
    if (!platform::clip_to_back(x, y, w, h, c)) return;
    // dx and dy step over the source pixels that clipping removed; pitch counts pixels, not bytes.
    for (int r = 0; r < c.h; ++r)
        for (int i = 0; i < c.w; ++i)
            back[static_cast<std::size_t>(c.y + r) * platform::kBackWidth + c.x + i] =
                pixels[static_cast<std::ptrdiff_t>(r + c.dy) * pitch + c.dx + i];
}

void RecordingGpu::read_rect(int x, int y, int w, int h, std::uint16_t* out, int pitch) {
    platform::ClippedRect c;
    if (!platform::clip_to_back(x, y, w, h, c)) return;
    for (int r = 0; r < c.h; ++r)
        for (int i = 0; i < c.w; ++i)
            out[static_cast<std::ptrdiff_t>(r + c.dy) * pitch + c.dx + i] =
                back[static_cast<std::size_t>(c.y + r) * platform::kBackWidth + c.x + i];
}

void RecordingGpu::clear_depth(int x, int y, int w, int h) {
    calls.push_back("clear depth " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                    std::to_string(h));
}

void RecordingGpu::draw_triangles(const platform::DrawState& s, std::span<const platform::GpuVertex> v) {
    calls.push_back("triangles " + std::to_string(v.size() / 3));
    // Left-over vertices are dropped: seven make two triangles.
    for (std::size_t i = 0; i + 3 <= v.size(); i += 3) triangles.push_back({s, {v[i], v[i + 1], v[i + 2]}});
}

}  // namespace orvane::test
