/*
 * Keeps the texture cache and the palette's colour tables of the 3-D device, on top of an OpenGL
 * device that D3init opens. texfind turns an image into a slot: a handle stored in the image gives
 * a quick hit, and a miss takes a slot from texalloc and fills it through texload. A shortage of
 * slots or memory empties the cache through Wclrtex, which raises the generation so that old
 * handles no longer match. DDsetpalette may run beside the drawing: it fills the table set not in
 * use, switches to it and raises a flag, and frame_start answers the flag with a clear. A registry
 * under a mutex leads from a kernel to its device.
 */
#include "host/td3d.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "host/alert.h"
#include "host/hwg.h"
#include "host/winmain.h"
#include "kernel/kernel.h"

namespace orvane::host {

// Rounds up to a power of two, but 0 and 1 come back unchanged and anything above 512 gives 1024:
// 300 becomes 512, 1500 becomes 1024. The result can thus be smaller than n, and callers must
// check large sides themselves.
std::uint32_t power2(std::uint32_t n) {
    if (n <= 1) return n;
    if (n > 512) return 1024;
    std::uint32_t p = 2;
    while (p < n) p <<= 1;
    return p;
}

// Readers take no lock. Several may pin the same set at once, and write leaves a set alone until
// its count is back to 0.
TexTableSwap::Hold::Hold(const TexTableSwap& s) : s_(s) {
    // A switch between the read of the front and the pin sends the reader
    // round again: the writer may already be filling the set it pinned.
    for (;;) {
        index_ = s.front_.load();
        s.pins_[index_].fetch_add(1);
        if (s.front_.load() == index_) return;
        s.pins_[index_].fetch_sub(1);
    }
}

// One writer at a time fills the set behind the front. That set still holds what an earlier write
// left in it, so fill must store every entry it wants changed.
void TexTableSwap::write(const std::function<void(TexTables&)>& fill) {
    while (writing_.test_and_set()) std::this_thread::yield();
    const int back = 1 - front_.load();
    // A reader holds the set behind only while it converts one texture.
    while (pins_[back].load() != 0) std::this_thread::yield();
    fill(sets_[back]);
    // The switch comes after the fill, so a new reader meets either the old set or the finished
    // new one.
    front_.store(back);
    writing_.clear();
}

namespace {

std::mutex g_registry_mutex;
std::vector<std::pair<const Kernel*, Td3d*>> g_registry;

// The newest device of a kernel serves it; one that goes takes only its own
// entry away.
void enrol(const Kernel* k, Td3d* d) {
    std::lock_guard guard(g_registry_mutex);
    g_registry.emplace_back(k, d);
}

void withdraw(Td3d* d) {
    std::lock_guard guard(g_registry_mutex);
    std::erase_if(g_registry, [&](const auto& e) { return e.second == d; });
}

const char* format_name(TexFormat f) {
    switch (f) {
        case TexFormat::Pal8: return "8bit";
        case TexFormat::Rgb565: return "565";
        case TexFormat::Rgb555: return "555";
        case TexFormat::Argb4444: return "4444";
    }
    return "";
}

// The bit counts of an RGB format: red, green, blue, alpha.
std::array<int, 4> format_bits(TexFormat f) {
    switch (f) {
        case TexFormat::Rgb565: return {5, 6, 5, 0};
        case TexFormat::Rgb555: return {5, 5, 5, 0};
        case TexFormat::Argb4444: return {4, 4, 4, 4};
        case TexFormat::Pal8: break;
    }
    return {0, 0, 0, 0};
}

}  // namespace

// Searches from the back, where the newest entry stands. The lock covers the search alone: the
// pointer does not keep the device alive.
Td3d* td3d_of(const Kernel& k) {
    std::lock_guard guard(g_registry_mutex);
    for (auto it = g_registry.rbegin(); it != g_registry.rend(); ++it)
        if (it->first == &k) return it->second;
    return nullptr;
}

// The slot lists are built before the device is enrolled, so whoever finds it through td3d_of
// meets a valid free list. There is no GPU device until D3init runs; until then texfind answers 0.
Td3d::Td3d(Kernel& k, Log log, Alert alert, Open open, std::function<std::uint8_t()> colour_bits)
    : k_(k), log_(std::move(log)), alert_(std::move(alert)), open_(std::move(open)),
      colour_bits_(std::move(colour_bits)) {
    reset_slots();
    enrol(&k_, this);
}

// The callbacks hold the host by reference, so the host must outlive this device. Without a screen
// the colour depth is taken as 16 bits.
Td3d::Td3d(GameHost& h)
    : Td3d(
          h.k, [&h](std::string_view line) { h.werror(line); },
          [](std::string_view text, std::int32_t kind) { alert(text, kind); },
          [](std::string& why) { return platform::open_gl_device(platform::kTextureBudget, why); },
          [&h]() -> std::uint8_t { return h.screen != nullptr ? h.screen->colour_bits() : 16; }) {
    back_buffer = [&h](const BackBufferUse& use) { return h.screen != nullptr && h.screen->with_back_buffer(use); };
}

Td3d::~Td3d() {
    D3end();
    withdraw(this);
}

std::unique_ptr<Device3D> game_device3d(GameHost& h) { return std::make_unique<Td3d>(h); }

void Td3d::once(std::string_view line) {
    if (k_.first_time(line)) log_(line);
}

// One display driver, the primary: no GUID.
const void* Td3d::D3enumdd() {
    log_("DirectDraw >>> display -- primary display driver");
    return nullptr;
}

bool Td3d::start() { return D3init(); }

// The device is opened first because the later steps look at gpu_. They run even when opening
// failed, each coping with a null gpu_, and only the return value tells the caller.
bool Td3d::D3init() {
    D3create();
    D3finddevice();
    D3createviewport();
    createtexture();
    // The staging buffer is sized to each texture as it loads.
    staging_.clear();
    pool.assign(kVertexPool, TlVertex{});
    pool_limit = kVertexPool - 1;
    d3 = D3State{};
    return gpu_ != nullptr;
}

void Td3d::D3create() {
    std::string why;
    gpu_ = open_ ? open_(why) : nullptr;
    if (gpu_ == nullptr) {
        log_("OpenGL 3.3: " + why);
        alert_("Creation of IDirect3D2 failed.\n%s", ALERT_YES_NO);
    }
}

void Td3d::D3finddevice() {
    if (gpu_ == nullptr) {
        alert_("Enumeration of drivers failed.", ALERT_CONTINUE_ASK);
        return;
    }
    log_(gpu_->renderer() + " -- " + gpu_->version());
    // The one device draws with perspective and a z-buffer.
    hardware = gpu_->hardware();
    if (!hardware)
        alert_("Directx 3D has no hardware acceleration!\n You should select software emulation in the _setup.exe "
               "program.",
               ALERT_CONTINUE_ASK);
    if (gpu_->square_only()) {
        log_("squareonly");
        square_only = true;
    }
    D3createZbuffer(platform::kBackWidth, platform::kBackHeight);
}

bool Td3d::D3createZbuffer(int, int) {
    // The depth follows the display's colour bits, or 16 without a callback. A result of 0 means
    // that there is no framebuffer.
    zbuffer_depth = gpu_->make_framebuffer(colour_bits_ ? colour_bits_() : 16);
    if (zbuffer_depth == 0) {
        alert_("CreateSurface for Z-buffer failed.", ALERT_CONTINUE_ASK);
        return false;
    }
    return true;
}

void Td3d::D3createviewport() {
    if (gpu_ == nullptr) {
        log_("create viewport error");
        return;
    }
    // Until a 3-D screen sets its own: the top 640 x 400.
    d3.clip = {0, 0, 639, 399};
}

// Chains slots 1 to kTexSlots - 1 into the free list. Slot 0 is never handed out: 0 ends a list
// and means "no texture". The texture names are wiped without being deleted, so release_textures
// has to run first.
void Td3d::reset_slots() {
    slots_ = {};
    for (std::uint32_t i = 1; i < kTexSlots; ++i) slots_[i].link = i + 1 < kTexSlots ? i + 1 : 0;
    free_head_ = 1;
    used_head_ = 0;
}

void Td3d::createtexture() {
    log_("createtexture");
    d3.sky = D3Sky{};
    generation_ = 0;
    release_textures();
    reset_slots();
    D3texformats();
    const std::uint32_t free = D3freevram();
    // The limits rise with the cost of a texture: two bytes a texel without an 8-bit format,
    // repeated texels when textures must be square. With 3,000,000 bytes free, memory counts as
    // short without Pal8, but not with it unless square_only is set. Without a device, 0 bytes are
    // free and it is short too.
    vramlow = free < 2'000'000 || (free < 4'000'000 && !has(TexFormat::Pal8)) || (free < 6'000'000 && square_only);
    if (gpu_ == nullptr) log_("createtexture surface error");
    log_("vramlow=" + std::to_string(vramlow ? 1 : 0));
}

void Td3d::D3texformats() {
    formats_.clear();
    if (gpu_ == nullptr) {
        log_("texture enum error");
        return;
    }
    const std::vector<TexFormat> offered = gpu_->texture_formats();
    for (std::size_t n = 0; n < offered.size(); ++n) {
        log_("texture format #" + std::to_string(n));
        if (offered[n] == TexFormat::Pal8) {
            log_("8bit palette  A=0");
            continue;
        }
        const auto bits = format_bits(offered[n]);
        log_("R=" + std::to_string(bits[0]));
        log_("G=" + std::to_string(bits[1]));
        log_("B=" + std::to_string(bits[2]));
        log_("A=" + std::to_string(bits[3]));
    }
    log_("tex formats=" + std::to_string(offered.size()));
    // Atomic because DDsetpalette reads it, possibly on the timer thread, to decide whether to
    // fill the 4444 tables.
    tables_4444_.store(std::find(offered.begin(), offered.end(), TexFormat::Argb4444) != offered.end());
    for (TexFormat f : {TexFormat::Pal8, TexFormat::Rgb565, TexFormat::Rgb555, TexFormat::Argb4444}) {
        if (std::find(offered.begin(), offered.end(), f) == offered.end()) continue;
        formats_.push_back(f);
        log_(std::string("texture ") + format_name(f) + " OK");
    }
    log_(">>>Free texture memory=" + std::to_string(D3freevram()));
}

bool Td3d::has(TexFormat f) const { return std::find(formats_.begin(), formats_.end(), f) != formats_.end(); }

std::uint32_t Td3d::D3freevram() const {
    if (gpu_ == nullptr) return 0;
    const std::uint32_t budget = gpu_->budget(), held = gpu_->bytes_held();
    // Holding more than the budget counts as nothing free; the plain unsigned difference would
    // wrap to a huge number.
    return held >= budget ? 0 : budget - held;
}

// The names stay in the slots, so reset_slots must follow before anything uses or deletes them
// again.
void Td3d::release_textures() {
    for (TexHandle& s : slots_)
        if (s.texture != 0 && gpu_ != nullptr) gpu_->delete_texture(s.texture);
}

void Td3d::D3end() {
    release_textures();
    reset_slots();
    // Textures are deleted through the device, so it goes after them.
    gpu_.reset();
    formats_.clear();
}

// A positive n is logged and nothing more. Otherwise every slot is given up, and callers must not
// go on using a slot number they got before.
void Td3d::Wclrtex(std::int32_t n) {
    log_("clrtex=" + std::to_string(n));
    if (n > 0) return;
    // The low byte stays 0 because a handle keeps the slot number there. Slot 5 under generation
    // 0x300 has the handle 0x305; after this step the generation is 0x400 and that handle no
    // longer matches.
    generation_ += 256;
    release_textures();
    reset_slots();
    // A clear inside a frame (a shortage, a sky change) leaves no slot
    // bound, and no sky tiles: the next sky loads them again.
    d3.bound_slot = -2;
    d3.sky.tiles.fill(0);
    d3.sky.loaded = 0;
    // With -2 and -3 the sky keeps its image and stays on, so D3drawsky can load it again; other
    // values that get here switch it off.
    if (n != -2 && n != -3) {
        d3.sky.image = 0;
        d3.sky.on = false;
    }
}

void Td3d::frame_start() {
    // Loaded textures carry the colours of the palette they were made with. Clearing here, not in
    // DDsetpalette, keeps the cache away from the timer thread, and several changes between two
    // frames cost one clear.
    if (palette_changed_.exchange(false)) Wclrtex(-2);
}

// Gives the slot that holds the image's texture, loading it on a miss, or 0 when it must be drawn
// without one. The image itself remembers the slot, in one of two handle fields that each have
// their own valid flag.
std::uint32_t Td3d::texfind(Addr image, bool second) {
    namespace ii = image_item;
    if (gpu_ == nullptr) return 0;
    Memory& mem = k_.mem;
    if (!mem.mapped(image, ii::texels)) {
        once("an image outside the game's memory is drawn without its texture");
        return 0;
    }
    const Addr handle_at = image + (second ? ii::handle2 : ii::handle1);
    const std::uint8_t valid = second ? ii::F_HANDLE2 : ii::F_HANDLE1;
    const std::uint8_t flags = mem.u8(image + ii::flags);
    if (flags & valid) {
        // A handle read from a program file, or one of a cache emptied 256
        // clears ago, may name a slot another image holds now.
        const std::uint32_t h = mem.u16(handle_at);
        const TexHandle& s = slots_[h & 0xFF];
        // The handle is only a hint. The slot must still be in use, for this very image and in the
        // full current generation, as the handle's single byte of generation repeats after 256
        // clears.
        if ((h & 0xFF) != 0 && s.used && s.image == image && s.generation == generation_ &&
            (h & 0xFF00) == (generation_ & 0xFF00))
            return h & 0xFF;
    }
    if (mem.u8(image) != kImageKind) {
        once("an image of another kind than 1 is drawn without a texture");
        return 0;
    }
    const std::uint32_t w = mem.u16(image + ii::width), h = mem.u16(image + ii::height);
    // Halving would turn a side of 1 into 0, which texload refuses. Since larger sides are turned
    // away here, power2 below never comes out smaller than the side.
    if (w == 0 || h == 0 || w > platform::kTextureSideMax || h > platform::kTextureSideMax ||
        (vramlow && (w < 2 || h < 2))) {
        once("an image with a side of 0 or above 1024 is drawn without a texture");
        return 0;
    }
    if (!mem.mapped(image + ii::texels, w * h)) {
        once("an image whose texels lie outside the game's memory is drawn without a texture");
        return 0;
    }
    const std::uint32_t pw = power2(w), ph = power2(h);
    std::uint32_t col = 1, row = 1;
    // Repeats the shorter side until the texture is square: 64 x 256 gives col = 4 and row = 1.
    if (square_only) {
        if (pw < ph) col = ph / pw;
        if (ph < pw) row = pw / ph;
    }
    std::uint32_t estimate = pw * col * ph * row;
    // Half of each side leaves a quarter of the texels.
    if (vramlow) estimate /= 4;
    // Opaque images are kind 0; of the others, a translucency of 0 makes kind 1 and anything else
    // kind 2. The kind picks the format and the table in texload.
    const std::uint32_t kind = (flags & ii::F_OPAQUE) ? 0 : mem.u8(image + ii::translucency) == 0 ? 1 : 2;
    const std::uint32_t slot = texalloc(estimate, kind);
    if (slot == 0) return 0;
    // Must come after texalloc, which may clear the cache and raise generation_: a handle made
    // earlier would already be out of date. After a failed allocation the image stays unmarked.
    mem.put8(image + ii::flags, flags | valid);
    mem.put16(handle_at, slot + (generation_ & 0xFF00));
    TexHandle& s = slots_[slot];
    s.image = image;
    s.generation = generation_;
    s.width = pw;
    s.height = ph;
    s.fwidth = static_cast<float>(pw);
    s.fheight = static_cast<float>(ph);
    texload(slot, w, h, mem.bytes(image + ii::texels, w * h), kind, vramlow, col, row);
    return slot;
}

// Takes a slot once the free list and the free memory allow it, emptying the cache if need be.
// Such a clear drops every slot handed out before, so callers read generation_ only after this
// returns.
std::uint32_t Td3d::texalloc(std::uint32_t texels, std::uint32_t kind) {
    const bool keyed_4444 = (kind == 1 || kind == 2) && has(TexFormat::Argb4444);
    // Must agree with the format texload will choose: 4444 for kinds 1 and 2 where offered, else
    // 8-bit, else a 16-bit format.
    const std::uint32_t bpt = keyed_4444 || !has(TexFormat::Pal8) ? 2 : 1;
    // Sets the low five bits: a 256 x 256 texture of 8-bit texels needs 65536 | 31 = 65567 bytes.
    // The 64-bit type keeps the product from overflowing.
    const std::uint64_t need = (std::uint64_t{bpt} * texels) | 0x1F;
    for (;;) {
        if (free_head_ == 0) Wclrtex(-2);
        if (D3freevram() >= need + 4097) break;
        // A texture an empty cache cannot hold gets none.
        if (used_head_ == 0) {
            once("a texture larger than the free texture memory is drawn without a texture");
            return 0;
        }
        // After this clear used_head_ is 0, so the next pass either finds room or gives up; the
        // loop cannot run on.
        Wclrtex(-2);
    }
    const std::uint32_t slot = free_head_;
    TexHandle& s = slots_[slot];
    free_head_ = s.link;
    s.link = used_head_;
    s.used = true;
    used_head_ = slot;
    return slot;
}

// Converts palette indexes to the best format on offer, extends them to power-of-two sides,
// repeats them as asked and hands the result to the device. The slot must come from texalloc; a
// texture it already has is replaced.
bool Td3d::texload(std::uint32_t slot, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> texels,
                   std::uint32_t kind, bool halve, std::uint32_t col_repeat, std::uint32_t row_repeat) {
    if (gpu_ == nullptr || slot == 0 || slot >= kTexSlots || kind > 3) return false;
    if (col_repeat == 0 || row_repeat == 0 || std::uint64_t{w} * h > texels.size()) return false;
    // The source rows keep their full length when the picture is halved. For a width of 100,
    // halved row 3 starts at 3 * 2 * 100 = 600, not at 300.
    const std::uint32_t src_pitch = w;
    const std::uint32_t step = halve ? 2 : 1;
    if (halve) w /= 2, h /= 2;
    if (w == 0 || h == 0 || w > platform::kTextureSideMax || h > platform::kTextureSideMax) return false;
    TexFormat f;
    bool keyed = false;
    // Held until the texture is created, as both the 16-bit table and the 8-bit palette are read
    // from this set.
    const TexTableSwap::Hold tables(tables_);
    const std::array<std::uint16_t, 256>* table = nullptr;
    if (kind != 0 && has(TexFormat::Argb4444)) {
        f = TexFormat::Argb4444;
        table = kind == 1 ? &tables->t4444_keyed : kind == 2 ? &tables->t4444 : &tables->t4444_opaque;
    } else {
        // Without 4444 texels there is no alpha to mark the holes, so the device is told to treat
        // the texture as keyed.
        keyed = kind == 1 || kind == 2;
        if (has(TexFormat::Pal8)) f = TexFormat::Pal8;
        else if (has(TexFormat::Rgb565)) f = TexFormat::Rgb565, table = &tables->t565;
        else if (has(TexFormat::Rgb555)) f = TexFormat::Rgb555, table = &tables->t555;
        else return false;
    }
    const std::uint32_t pw = power2(w), ph = power2(h);
    const std::uint32_t tw = pw * col_repeat, th = ph * row_repeat;
    if (tw > platform::kTextureSideMax || th > platform::kTextureSideMax) return false;
    const std::uint32_t bpt = platform::bytes_per_texel(f);
    const std::size_t row_bytes = std::size_t{tw} * bpt;
    staging_.assign(row_bytes * th, 0);
    // The extension takes the colour of index 0: 0xF000, opaque black, in the opaque 4444 table,
    // and 0 in the others.
    const std::uint16_t pad = table != nullptr ? (*table)[0] : 0;
    // One row at a time: its texels (each column-repeat times) and the
    // extension, then the row again row-repeat times; the extra rows are the
    // extension's value throughout.
    std::uint8_t* out = staging_.data();
    for (std::uint32_t y = 0; y < ph; ++y) {
        std::uint8_t* const first = out;
        if (y < h) {
            const std::uint8_t* in = texels.data() + std::size_t{y} * step * src_pitch;
            if (bpt == 1 && step == 1 && col_repeat == 1) {
                std::copy_n(in, w, out);
            } else if (bpt == 1) {
                for (std::uint32_t x = 0; x < w; ++x, in += step)
                    for (std::uint32_t r = 0; r < col_repeat; ++r) out[x * col_repeat + r] = *in;
            } else {
                for (std::uint32_t x = 0; x < w; ++x, in += step) {
                    const std::uint16_t v = (*table)[*in];
                    for (std::uint32_t r = 0; r < col_repeat; ++r) {
                        // Low byte first, so 0xF123 is stored as 0x23, 0xF1.
                        out[2 * (x * col_repeat + r)] = static_cast<std::uint8_t>(v);
                        out[2 * (x * col_repeat + r) + 1] = static_cast<std::uint8_t>(v >> 8);
                    }
                }
            }
        }
        // 8-bit extensions stay 0, as the buffer was cleared.
        if (bpt == 2 && pad != 0)
            for (std::uint32_t x = y < h ? w * col_repeat : 0; x < tw; ++x) {
                out[2 * x] = static_cast<std::uint8_t>(pad);
                out[2 * x + 1] = static_cast<std::uint8_t>(pad >> 8);
            }
        out += row_bytes;
        for (std::uint32_t r = 1; r < row_repeat; ++r, out += row_bytes) std::copy_n(first, row_bytes, out);
    }
    TexHandle& s = slots_[slot];
    if (s.texture != 0) gpu_->delete_texture(s.texture);
    s.texture = gpu_->create_texture(f, static_cast<int>(tw), static_cast<int>(th), staging_.data(),
                                     f == TexFormat::Pal8 ? &tables->display : nullptr, keyed);
    if (s.texture == 0) {
        log_("Vtexload create error");
        return false;
    }
    return true;
}

// Expects 256 triples of 6-bit components; higher bits are masked off. Null leaves the tables as
// they are.
void Td3d::DDsetpalette(const std::uint8_t* rgb) {
    if (rgb == nullptr) return;
    const bool with_4444 = tables_4444_.load();
    tables_.write([&](TexTables& t) {
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t r = rgb[3 * i] & 0x3F, g = rgb[3 * i + 1] & 0x3F, b = rgb[3 * i + 2] & 0x3F;
            // Widens 6 bits to 8 by a factor of 4, so full intensity, 63, becomes 252.
            t.display[i] = (r * 4) << 16 | (g * 4) << 8 | b * 4;
            // Green keeps its 6 bits, red and blue lose one: white (63, 63, 63) becomes 31, 63,
            // 31, or 0xFFFF.
            t.t565[i] = static_cast<std::uint16_t>((r >> 1) << 11 | g << 5 | b >> 1);
            t.t555[i] = static_cast<std::uint16_t>((r >> 1) << 10 | (g >> 1) << 5 | b >> 1);
            if (with_4444) {
                // Translucency follows brightness: a grey of 20 gives 20 * 6 = 120 and alpha 7,
                // while 63 gives 378, is capped at 255 and gets alpha 15.
                const std::uint32_t alpha = std::min<std::uint32_t>(255, (r + g + b) / 3 * 6) >> 4;
                const std::uint32_t rgb4 = ((r >> 2) & 0xF) << 8 | (g >> 2) << 4 | b >> 2;
                t.t4444[i] = static_cast<std::uint16_t>(alpha << 12 | rgb4);
                t.t4444_keyed[i] = t.t4444_opaque[i] = static_cast<std::uint16_t>(0xF000 | rgb4);
            }
        }
        // Index 0 ignores the palette given: it is black everywhere, and has full alpha in the
        // opaque 4444 table alone.
        t.display[0] = 0;
        t.t565[0] = t.t555[0] = 0;
        t.t4444[0] = t.t4444_keyed[0] = 0;
        t.t4444_opaque[0] = with_4444 ? 0xF000 : 0;
    });
    // Raised after the new tables are in front, so textures loaded after the clear it causes get
    // the new colours.
    palette_changed_.store(true);
}

// The fade's steps on the timer thread leave no line in the log.
void Td3d::palette(const std::uint8_t* rgb, std::uint8_t) {
    if (std::this_thread::get_id() == main_thread_) log_("DDsetpalette");
    DDsetpalette(rgb);
}

}  // namespace orvane::host

namespace orvane {

// A kernel without an enrolled device has no cache to clear, and the call does nothing.
void Wclrtex(Kernel& k, std::int32_t n) {
    if (host::Td3d* d = host::td3d_of(k)) d->Wclrtex(n);
}

}  // namespace orvane
