// A four-channel "M.K." module file as the game holds it: the pattern part
// as a module item (6 bytes into it) and the 31 samples as instrument
// items, with their loops; and the game that plays them through the music
// opcodes. For the comparisons with other players and the benchmark.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "sound/mixer.h"
#include "sound/module.h"
#include "tests/support/game.h"

namespace orvane::test {

struct ModFile {
    Bytes module;                   // the module's item
    std::vector<Bytes> instruments;  // items for slots 0..30
    std::uint32_t patterns = 0;
};

inline std::uint32_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]); }

inline std::optional<ModFile> read_mod(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    constexpr std::size_t kHeaders = 20, kHeader = 30, kSong = 950;
    if (b.size() < kSong + Module::kPatterns || std::string(b.begin() + 1080, b.begin() + 1084) != "M.K.") return std::nullopt;
    ModFile m;
    for (std::size_t i = 0; i < 128; ++i) m.patterns = std::max<std::uint32_t>(m.patterns, b[kSong + 2 + i] + 1u);
    const std::size_t patterns_end = kSong + Module::kPatterns + std::size_t{Module::kPatternSize} * m.patterns;
    if (b.size() < patterns_end) return std::nullopt;
    m.module.assign(6, 0);
    m.module.insert(m.module.end(), b.begin() + kSong, b.begin() + static_cast<std::ptrdiff_t>(patterns_end));
    std::size_t at = patterns_end;
    for (std::size_t i = 0; i < 31; ++i) {
        const std::size_t h = kHeaders + i * kHeader;
        const std::uint32_t length = be16(b, h + 22) * 2, rs = be16(b, h + 26) * 2, rl = be16(b, h + 28) * 2;
        const std::size_t n = std::min<std::size_t>(length, b.size() > at ? b.size() - at : 0);
        Bytes item(InstrumentItem::kData + n, 0);
        item[0] = InstrumentItem::SAMPLE_8;
        const auto put32 = [&](std::size_t o, std::uint32_t v) {
            for (int k = 0; k < 4; ++k) item[o + k] = static_cast<std::uint8_t>(v >> (8 * k));
        };
        put32(InstrumentItem::size.off, static_cast<std::uint32_t>(n));
        if (rl > 2) {
            put32(InstrumentItem::loop_start.off, rs);
            put32(InstrumentItem::loop_end.off, rs + rl);
        }
        std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, item.begin() + InstrumentItem::kData);
        m.instruments.push_back(std::move(item));
        at += n;
    }
    return m;
}

// A game whose main puts the module's samples in slots 0..30 and plays it
// at full volume, holding it for `hold` music ticks; started, not ticked.
inline std::unique_ptr<Game> play_mod(const ModFile& mod, std::int32_t hold = 30000) {
    auto g = std::make_unique<Game>();
    std::vector<Bytes> items{mod.module};
    items.insert(items.end(), mod.instruments.begin(), mod.instruments.end());
    inisound_n(g->k(), 8192, 22050, 1, 0);
    g->run_main(
        [&](Asm& a) {
            for (int i = 0; i < 31; ++i) a.op("mus_op_set_instrument", {ex::num(i), ex::num(i + 1), ex::num(0)});
            a.op("mus_op_play", {ex::num(0), ex::num(128), ex::num(0), ex::num(0), ex::num(hold), ex::num(0)});
        },
        0x2000, std::move(items));
    g->step();
    return g;
}

}  // namespace orvane::test
