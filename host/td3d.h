// The accelerated build's 3-D device: its start-up in six steps, the
// texture cache of 255 slots in front of the device's textures, and the
// palette's texture tables. A cache clear empties every slot at once and
// moves the generation on, so that every image's handle goes stale and the
// image loads again on its next use. Main thread only, but for the palette
// tables: the fade builds them on the timer thread into a set no reader
// holds and then switches to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "host/d3_state.h"
#include "host/program.h"
#include "platform/gl_device.h"

namespace orvane {
struct Kernel;
}

namespace orvane::host {

using platform::TexFormat;

inline constexpr int kTexSlots = 256;          // slot 0 is never handed out
inline constexpr int kVertexPool = 1200;
inline constexpr std::uint32_t kImageKind = 1;  // the first byte of an image item

// Where an image item keeps what the cache reads and writes.
namespace image_item {
inline constexpr std::uint32_t handle1 = 0x0C, translucency = 0x0F, width = 0x10, height = 0x12, flags = 0x1B,
                               handle2 = 0x1E, texels = 0x40;
inline constexpr std::uint8_t F_OPAQUE = 0x01, F_HANDLE2 = 0x40, F_HANDLE1 = 0x80;
}  // namespace image_item

// 0 for 0, 1 for 1, else the least power of two from 2 to 512 at least n,
// and 1,024 above 512.
std::uint32_t power2(std::uint32_t n);

// One slot of the cache. It remembers the image that took it and the full
// generation it was taken in: a handle names it only when both match.
struct TexHandle {
    std::uint32_t texture = 0;  // the device's texture, 0 none (drawn untextured)
    std::uint32_t link = 0;     // next slot of the free or used list
    float fwidth = 0, fheight = 0;
    std::uint32_t width = 0, height = 0;
    bool used = false;
    Addr image = 0;
    std::uint32_t generation = 0;
};

// The palette's tables for the textures.
struct TexTables {
    platform::TexPalette display{};  // 0xRRGGBB, entry 0 black
    std::array<std::uint16_t, 256> t565{}, t555{}, t4444{}, t4444_keyed{}, t4444_opaque{};
};

// Two sets of tables: the writer fills the one no reader holds and
// switches; a reader holds the current one while it converts.
class TexTableSwap {
public:
    class Hold {
    public:
        explicit Hold(const TexTableSwap& s);
        ~Hold() { s_.pins_[index_].fetch_sub(1); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        const TexTables& operator*() const { return s_.sets_[index_]; }
        const TexTables* operator->() const { return &s_.sets_[index_]; }

    private:
        const TexTableSwap& s_;
        int index_;
    };
    // Fills the set behind with `fill` and shows it; writers take turns.
    void write(const std::function<void(TexTables&)>& fill);

private:
    TexTables sets_[2];
    std::atomic<int> front_{0};
    mutable std::atomic<int> pins_[2] = {0, 0};
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
};

// A pre-transformed, pre-lit vertex of the frame's pool.
using platform::GpuVertex;
using TlVertex = GpuVertex;

class Td3d final : public Device3D {
public:
    using Log = std::function<void(std::string_view)>;
    using Alert = std::function<void(std::string_view, std::int32_t)>;
    using Open = std::function<std::unique_ptr<platform::GpuDevice>(std::string& why)>;

    // `colour_bits`: the display's (16: 5:6:5, else 5:5:5).
    Td3d(Kernel& k, Log log, Alert alert, Open open, std::function<std::uint8_t()> colour_bits);
    explicit Td3d(GameHost& h);
    ~Td3d() override;
    Td3d(const Td3d&) = delete;
    Td3d& operator=(const Td3d&) = delete;

    // The host's 3-D device: the start is D3init, true with a device.
    bool start() override;
    void test() override { D3test(); }
    void end() override { D3end(); }
    std::uint32_t free_memory() const override { return D3freevram(); }
    void choose_display_driver() override { D3enumdd(); }
    void palette(const std::uint8_t* rgb, std::uint8_t colour_bits) override;

    const void* D3enumdd();
    bool D3init();
    void D3end();
    void D3test() {}
    std::uint32_t D3freevram() const;

    // The frame's start: a palette change since the last one clears the
    // cache.
    void frame_start();

    // The cache.
    std::uint32_t texfind(Addr image, bool second = false);
    std::uint32_t texalloc(std::uint32_t texels, std::uint32_t kind);
    bool texload(std::uint32_t slot, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> texels,
                 std::uint32_t kind, bool halve, std::uint32_t col_repeat, std::uint32_t row_repeat);
    void Wclrtex(std::int32_t n);

    // DDsetpalette's texture half: 256 RGB triples of 6-bit components.
    void DDsetpalette(const std::uint8_t* rgb);

    // The 3-D view's frame (host/d3_frame.cpp): it is drawn on the device's
    // back buffer between the viewport's rectangle uploaded from `f.target`
    // and read back into it.
    void D3beginframe(const G3Frame& f);
    void D3endframe(const G3Frame& f);
    void doface(const G3Polygon& p);
    GpuVertex D3vertex(Addr corner) const;
    void D3drawtri(const GpuVertex& a, const GpuVertex& b, const GpuVertex& c);
    void boxcol(const D3Box& b);
    void boxtex(const D3Box& b);
    void D3viewport(std::int32_t near, std::int32_t far, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height);
    void D3colorscale(std::int32_t r, std::int32_t g, std::int32_t b);
    void D3fogpalette(std::int32_t flags, std::int32_t density, std::int32_t shade_offset, std::int32_t red,
                      std::int32_t green, std::int32_t blue);
    void D3fog(std::int32_t density, std::int32_t red, std::int32_t green, std::int32_t blue);
    // The sky (host/sky.cpp).
    bool skyload(std::uint32_t mode, Addr image);
    bool skyload2(std::uint32_t mode, Addr image);
    bool skyparam(const SkyParam& p) override;
    bool D3drawsky(const std::array<std::int32_t, 7>& p);
    D3State d3;

    // What the module keeps, for its frame and its tests.
    platform::GpuDevice* device() const { return gpu_.get(); }
    bool has(TexFormat f) const;
    const std::vector<TexFormat>& formats() const { return formats_; }
    const TexHandle& slot(std::uint32_t i) const { return slots_[i & 0xFF]; }
    std::uint32_t free_head() const { return free_head_; }
    std::uint32_t used_head() const { return used_head_; }
    std::uint32_t generation() const { return generation_; }
    bool vramlow = false;
    bool square_only = false;
    bool hardware = false;
    int zbuffer_depth = 0;
    bool palette_changed() const { return palette_changed_.load(); }
    const TexTableSwap& tables() const { return tables_; }
    // Where the frame lives: the display's back buffer; without one, the
    // frame's own target.
    std::function<bool(const BackBufferUse&)> back_buffer;
    // The vertex pool.
    std::vector<TlVertex> pool;
    std::size_t pool_limit = 0;

private:
    void D3create();
    void D3finddevice();
    bool D3createZbuffer(int width, int height);
    void D3createviewport();
    void createtexture();
    void D3texformats();
    void reset_slots();
    void release_textures();
    void once(std::string_view line);
    void build_tables();
    void upload_frame(const G3Frame& f, bool back);
    void clear_in_frame();

    Kernel& k_;
    Log log_;
    Alert alert_;
    Open open_;
    std::function<std::uint8_t()> colour_bits_;
    std::unique_ptr<platform::GpuDevice> gpu_;
    std::vector<TexFormat> formats_;
    std::array<TexHandle, kTexSlots> slots_{};
    std::uint32_t free_head_ = 0, used_head_ = 0;
    std::uint32_t generation_ = 0;  // counts clears x 256; the handles keep its low 16 bits
    TexTableSwap tables_;
    std::atomic<bool> palette_changed_{false};
    std::atomic<bool> tables_4444_{false};  // the fade's thread builds them too
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::vector<std::uint8_t> staging_;  // sized to each texture
    std::vector<std::uint8_t> sky_staging_;  // one tile, kept between tiles
};

std::unique_ptr<Device3D> game_device3d(GameHost& h);

// The device serving a kernel, null when none.
Td3d* td3d_of(const Kernel& k);

}  // namespace orvane::host
