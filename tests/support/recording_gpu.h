// A 3-D device that records what it is asked, for the tests of the texture
// cache: the calls in order, every texture's bytes, and a back buffer in
// memory. Its formats, square-only flag, budget and refusals are the
// test's to set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gl_device.h"

namespace orvane::test {

class RecordingGpu final : public platform::GpuDevice {
public:
    struct Texture {
        platform::TexFormat format;
        int width, height;
        std::vector<std::uint8_t> texels;
        std::optional<platform::TexPalette> palette;
        bool keyed;
    };

    std::vector<platform::TexFormat> offered = {platform::TexFormat::Pal8, platform::TexFormat::Rgb565,
                                                platform::TexFormat::Rgb555, platform::TexFormat::Argb4444};
    bool square = false;
    std::uint32_t budget_bytes = platform::kTextureBudget;
    int depth_bits = 24;
    std::vector<std::string> calls;
    std::map<std::uint32_t, Texture> textures;  // the live ones
    std::vector<std::uint16_t> back = std::vector<std::uint16_t>(platform::kBackWidth * platform::kBackHeight);

    std::string renderer() const override { return "recording"; }
    std::string version() const override { return "3.3"; }
    bool hardware() const override { return true; }
    bool square_only() const override { return square; }
    std::vector<platform::TexFormat> texture_formats() const override { return offered; }
    int make_framebuffer(int colour_bits) override;
    std::uint32_t budget() const override { return budget_bytes; }
    std::uint32_t bytes_held() const override { return held_; }
    std::uint32_t create_texture(platform::TexFormat f, int w, int h, const std::uint8_t* texels,
                                 const platform::TexPalette* palette, bool keyed) override;
    void delete_texture(std::uint32_t id) override;
    void upload_rect(int x, int y, int w, int h, const std::uint16_t* pixels, int pitch) override;
    void read_rect(int x, int y, int w, int h, std::uint16_t* out, int pitch) override;

    void clear_depth(int x, int y, int w, int h) override;
    void draw_triangles(const platform::DrawState& s, std::span<const platform::GpuVertex> v) override;
    void flush() override { calls.push_back("flush"); }

    // Every triangle asked for, with the state it was asked with.
    struct Triangle {
        platform::DrawState state;
        platform::GpuVertex v[3];
    };
    std::vector<Triangle> triangles;

    // The last texture made.
    const Texture& last() const { return textures.at(last_id_); }

private:
    std::uint32_t held_ = 0, next_id_ = 1, last_id_ = 0;
};

}  // namespace orvane::test
