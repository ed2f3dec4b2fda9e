/*
 * Encodes a SmkMovie as the bytes of a Smacker file. The four picture trees are shared by all
 * frames and stand ahead of them, so the work takes two passes: the first turns each picture into
 * tokens and gathers the values used, the second writes each frame with the codes of the finished
 * trees. Recent-value lists start afresh with each frame, while the palette in effect carries over
 * from one frame to the next. The header and its tables come last, once the sizes they hold are
 * known.
 */
#include "tests/support/smacker_writer.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace orvane::test {
namespace {

// The run lengths a type token can name by index: 0 to 58 stand for 1 to 59 blocks, 59 to 63 for
// 128 to 2048. The 1 at index 0 lets a run of whatever length be made up.
constexpr std::array<int, 64> kBlockRuns = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,   14,   15,   16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27,  28,  29,   30,   31,   32,
                                            33, 34, 35, 36, 37, 38, 39, 40, 41, 42,  43,  44,  45,   46,   47,   48,
                                            49, 50, 51, 52, 53, 54, 55, 56, 57, 58,  59,  128, 256,  512,  1024, 2048};

// This is the order of the trees in the file and of their sizes in the header, and the values
// index `used` and `big`.
enum Tree { kMap, kColours, kFull, kType };
// The value fills the low two bits of a type token.
enum Block { kMono = 0, kFullBlock = 1, kSkip = 2, kFill = 3 };

struct Token {
    Tree tree;
    std::uint16_t value;
};

// Bits go in least significant first, the way the decoders read them.
class BitWriter {
public:
    // A new byte is begun whenever the last one is full. put(1, 1) and then put(2, 2) lay down the
    // bits 1, 0, 1, which makes the byte 0x05.
    void put(std::uint32_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            if (used_ % 8 == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() = static_cast<std::uint8_t>(out_.back() | (1u << (used_ % 8)));
            ++used_;
        }
    }
    std::vector<std::uint8_t>& bytes() { return out_; }

private:
    std::vector<std::uint8_t> out_;
    std::size_t used_ = 0;
};

struct Code {
    std::uint32_t bits = 0;  // first branch in bit 0
    unsigned length = 0;
};

// A balanced prefix code over sorted values: a node is a 1 then both
// halves, a leaf a 0 then what `leaf` writes.
template <class Leaf>
void write_tree(BitWriter& w, const std::vector<std::uint16_t>& values, std::size_t lo, std::size_t hi, Code path,
                std::map<std::uint16_t, Code>& codes, Leaf leaf) {
    // The range must hold at least one value, or the halving would not end. Three values a, b, c
    // are written as 1, 0 a, 1, 0 b, 0 c; a gets the one-bit code 0, b the bits 1, 0 and c the
    // bits 1, 1.
    if (hi - lo == 1) {
        w.put(0, 1);
        leaf(values[lo]);
        codes[values[lo]] = path;
        return;
    }
    w.put(1, 1);
    std::size_t mid = lo + (hi - lo) / 2;
    write_tree(w, values, lo, mid, Code{path.bits, path.length + 1}, codes, leaf);
    write_tree(w, values, mid, hi, Code{path.bits | (1u << path.length), path.length + 1}, codes, leaf);
}

// At least two leaves, so that every code is read from the stream.
std::vector<std::uint16_t> with_two(std::set<std::uint16_t> s, std::uint16_t limit) {
    // Fills up with the smallest values not yet there: {7} becomes {0, 7} and an empty set {0, 1}.
    // A lone leaf would have a code of no bits.
    for (std::uint16_t v = 0; s.size() < 2; ++v)
        if (v <= limit) s.insert(v);
    return {s.begin(), s.end()};
}

struct BigTree {
    std::map<std::uint16_t, Code> codes;
    std::array<std::uint16_t, 3> escapes{};  // the leaves that stand for the three recent values
    std::size_t entries = 0;
};

BigTree write_big_tree(BitWriter& w, const std::set<std::uint16_t>& used) {
    std::set<std::uint16_t> all(used.begin(), used.end());
    BigTree tree;
    // The escapes are the three smallest values the pictures don't use, so that no real value is
    // read as a recall. With 0, 1 and 5 in use they are 2, 3 and 4.
    int found = 0;
    for (std::uint32_t v = 0; found < 3; ++v)
        if (!used.count(static_cast<std::uint16_t>(v))) tree.escapes[found++] = static_cast<std::uint16_t>(v);
    all.insert(tree.escapes.begin(), tree.escapes.end());
    std::vector<std::uint16_t> values(all.begin(), all.end());
    // Leaves are written as two bytes, each through a small tree of its own. The bytes are taken
    // from `values`, which includes the escapes, as the lookups below throw on a byte without a
    // code.
    std::set<std::uint16_t> lows, highs;
    for (std::uint16_t v : values) {
        lows.insert(static_cast<std::uint16_t>(v & 0xFF));
        highs.insert(static_cast<std::uint16_t>(v >> 8));
    }
    std::map<std::uint16_t, Code> low_codes, high_codes;
    // A 1 says that the tree is present; the 0 after its leaves closes it. The two byte trees are
    // framed the same way.
    w.put(1, 1);
    for (auto* half : {&lows, &highs}) {
        auto& codes = half == &lows ? low_codes : high_codes;
        std::vector<std::uint16_t> bytes = with_two(*half, 0xFF);
        w.put(1, 1);
        write_tree(w, bytes, 0, bytes.size(), Code{}, codes, [&](std::uint16_t b) { w.put(b, 8); });
        w.put(0, 1);
    }
    // The order matters: the first escape recalls the latest value, the third the oldest.
    for (std::uint16_t e : tree.escapes) w.put(e, 16);
    write_tree(w, values, 0, values.size(), Code{}, tree.codes, [&](std::uint16_t v) {
        Code lo = low_codes.at(static_cast<std::uint16_t>(v & 0xFF));
        Code hi = high_codes.at(static_cast<std::uint16_t>(v >> 8));
        w.put(lo.bits, lo.length);
        w.put(hi.bits, hi.length);
    });
    w.put(0, 1);
    // n leaves need n - 1 inner nodes above them.
    tree.entries = 2 * values.size() - 1;
    return tree;
}

// The decoders keep the last three values of each tree, from zeros at each
// frame's start; a value among them goes out as the escape leaf that names
// its place.
class RecentCoder {
public:
    explicit RecentCoder(const BigTree& t) : t_(t) {}
    const Code& code(std::uint16_t v) {
        const Code* c = nullptr;
        // The latest place wins when a value stands in several. At a frame's start a 0 therefore
        // goes out as the first escape.
        for (int i = 0; i < 3 && !c; ++i)
            if (recent_[i] == v) c = &t_.codes.at(t_.escapes[i]);
        if (!c) c = &t_.codes.at(v);
        // The list shifts without removing duplicates, and stays as it is when the latest value
        // repeats. From {7, 5, 0} a 5 goes out as the second escape and leaves {5, 7, 5}; the
        // decoder's list must move in step.
        if (v != recent_[0]) recent_ = {v, recent_[0], recent_[1]};
        return *c;
    }

private:
    const BigTree& t_;
    std::array<std::uint16_t, 3> recent_{};
};

// The codes of one frame's picture, block by block.
std::vector<Token> frame_tokens(const SmkMovie& m, const std::vector<std::uint8_t>& px,
                                const std::vector<std::uint8_t>* previous) {
    const std::uint32_t bw = m.width / 4, bh = m.height / 4;
    struct Kind {
        Block type;
        std::uint8_t fill;
        std::vector<Token> payload;
    };
    std::vector<Kind> kinds;
    for (std::uint32_t blk = 0; blk < bw * bh; ++blk) {
        // Index of the block's top left pixel: at width 16, block 5 is in row 1, column 1, so 1 *
        // 4 * 16 + 1 * 4 = 68.
        std::size_t at = (blk / bw) * 4 * m.width + (blk % bw) * 4;
        std::array<std::uint8_t, 16> b{};
        // The first frame has nothing to compare with, so none of its blocks can be skipped.
        bool same = previous != nullptr;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                std::size_t i = at + y * m.width + x;
                b[y * 4 + x] = px[i];
                if (same && (*previous)[i] != px[i]) same = false;
            }
        std::set<std::uint8_t> colours(b.begin(), b.end());
        Kind k{kSkip, 0, {}};
        if (same) {
        } else if (colours.size() == 1) {
            // The colour travels in the type token, so a fill has no payload.
            k = {kFill, b[0], {}};
        } else if (colours.size() == 2) {
            // The lower colour goes in the low byte, and bit i of the map is set where pixel i has
            // the higher one. A block of 3s with 9s at pixels 1 and 2 gives colours 0x0903 and map
            // 0x0006.
            std::uint8_t lo = *colours.begin(), hi = *colours.rbegin();
            std::uint16_t map = 0;
            for (int i = 0; i < 16; ++i)
                if (b[i] == hi) map = static_cast<std::uint16_t>(map | (1u << i));
            k = {kMono, 0, {{kColours, static_cast<std::uint16_t>(lo | hi << 8)}, {kMap, map}}};
        } else {
            k.type = kFullBlock;
            for (int y = 0; y < 4; ++y) {
                // Each row goes out as two pairs, the right one first, with the left pixel of a
                // pair in the low byte.
                k.payload.push_back({kFull, static_cast<std::uint16_t>(b[y * 4 + 2] | b[y * 4 + 3] << 8)});
                k.payload.push_back({kFull, static_cast<std::uint16_t>(b[y * 4] | b[y * 4 + 1] << 8)});
            }
        }
        kinds.push_back(std::move(k));
    }
    std::vector<Token> out;
    for (std::size_t i = 0; i < kinds.size();) {
        // `fill` is 0 for the other kinds, so it splits runs of fills only; neighbouring
        // two-colour or full blocks join whatever their pixels.
        std::size_t n = 1;
        while (i + n < kinds.size() && kinds[i + n].type == kinds[i].type && kinds[i + n].fill == kinds[i].fill) ++n;
        while (n > 0) {
            // Takes the longest run that fits, again and again: 100 equal blocks become runs of 59
            // and 41.
            int idx = 63;
            while (static_cast<std::size_t>(kBlockRuns[idx]) > n) --idx;
            // Kind in bits 0 and 1, run index in bits 2 to 7, fill colour in the high byte. Four
            // blocks of colour 9 give 3 | 3 << 2 | 9 << 8 = 0x090F.
            out.push_back({kType, static_cast<std::uint16_t>(kinds[i].type | idx << 2 | kinds[i].fill << 8)});
            for (int r = 0; r < kBlockRuns[idx]; ++r, ++i, --n)
                out.insert(out.end(), kinds[i].payload.begin(), kinds[i].payload.end());
        }
    }
    return out;
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The changes from the palette in effect: skips over unchanged runs, new
// entries for the rest.
std::vector<std::uint8_t> palette_chunk(const SmkPalette& now, const SmkPalette& was) {
    std::vector<std::uint8_t> body{0};  // the chunk's length, in 4-byte units
    for (std::size_t i = 0; i < 256;) {
        std::size_t run = 0;
        while (i + run < 256 && run < 128 && now[i + run] == was[i + run]) ++run;
        if (run > 0) {
            // The length less one sits in seven bits, hence the limit of 128 above. Forty
            // unchanged entries give 0xA7.
            body.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            i += run;
            continue;
        }
        // Components up to 63 leave the top bits clear, so an entry's first byte cannot be taken
        // for a skip.
        if (now[i].r > 63 || now[i].g > 63 || now[i].b > 63) throw std::invalid_argument("smacker: 6-bit colours");
        body.insert(body.end(), {now[i].r, now[i].g, now[i].b});
        ++i;
    }
    // Rounded up with the length byte counted in. Even 256 new entries make 769 bytes, or 193
    // units, which fits the byte.
    std::size_t units = (body.size() + 3) / 4;
    body[0] = static_cast<std::uint8_t>(units);
    body.resize(units * 4, 0);
    return body;
}

// A packed 16-bit chunk: each channel's first sample (high byte first),
// then the differences' low and high bytes through a tree each.
std::vector<std::uint8_t> packed_chunk(const std::vector<std::int16_t>& samples, bool stereo) {
    const unsigned channels = stereo ? 2 : 1;
    std::vector<std::array<std::uint8_t, 2>> deltas(samples.size());
    std::array<std::set<std::uint16_t>, 4> used;
    for (std::size_t i = channels; i < samples.size(); ++i) {
        // Differences are taken within one channel and wrap at 16 bits. From 30000 to -30000 the
        // result is 5536, and adding it back in 16 bits gives -30000 again.
        std::uint16_t d = static_cast<std::uint16_t>(samples[i] - samples[i - channels]);
        deltas[i] = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)};
        unsigned c = static_cast<unsigned>(i % channels);
        // Sets and trees are numbered 2 * channel for the low bytes and 2 * channel + 1 for the
        // high ones.
        used[2 * c].insert(deltas[i][0]);
        used[2 * c + 1].insert(deltas[i][1]);
    }
    BitWriter w;
    w.put(1, 1);  // sound present
    w.put(stereo ? 1 : 0, 1);
    w.put(1, 1);  // 16-bit
    std::array<std::map<std::uint16_t, Code>, 4> codes;
    for (unsigned t = 0; t < 2 * channels; ++t) {
        std::vector<std::uint16_t> bytes = with_two(used[t], 0xFF);
        w.put(1, 1);
        write_tree(w, bytes, 0, bytes.size(), Code{}, codes[t], [&](std::uint16_t b) { w.put(b, 8); });
        w.put(0, 1);
    }
    // The last channel's first sample leads, so in stereo the right one comes before the left. A
    // channel without samples starts from 0.
    for (int c = static_cast<int>(channels) - 1; c >= 0; --c) {
        std::uint16_t first = samples.size() > static_cast<std::size_t>(c) ? static_cast<std::uint16_t>(samples[c]) : 0;
        // The bytes are swapped because put starts from the low end: 0x1234 is passed as 0x3412,
        // and 0x12 goes out first.
        w.put(static_cast<std::uint32_t>((first & 0xFF) << 8 | first >> 8), 16);
    }
    for (std::size_t i = channels; i < samples.size(); ++i) {
        unsigned c = static_cast<unsigned>(i % channels);
        for (unsigned half = 0; half < 2; ++half) {
            const Code& code = codes[2 * c + half].at(deltas[i][half]);
            w.put(code.bits, code.length);
        }
    }
    // The unpacked size goes before the bits.
    std::vector<std::uint8_t> out(4 + w.bytes().size());
    const std::uint32_t unpacked = static_cast<std::uint32_t>(samples.size() * 2);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(unpacked >> (8 * i));
    std::copy(w.bytes().begin(), w.bytes().end(), out.begin() + 4);
    return out;
}

}  // namespace

std::vector<std::uint8_t> write_smacker(const SmkMovie& m) {
    SmkLayout layout;
    return write_smacker(m, layout);
}

std::vector<std::uint8_t> write_smacker(const SmkMovie& m, SmkLayout& layout) {
    // Pictures are coded in whole 4 x 4 blocks, so both sides must be multiples of 4.
    if (m.width == 0 || m.height == 0 || m.width % 4 || m.height % 4 || m.frames.empty())
        throw std::invalid_argument("smacker: size");
    std::vector<std::vector<Token>> tokens;
    std::array<std::set<std::uint16_t>, 4> used;
    for (std::size_t f = 0; f < m.frames.size(); ++f) {
        if (m.frames[f].pixels.size() != std::size_t{m.width} * m.height)
            throw std::invalid_argument("smacker: frame size");
        // Blocks are compared with the frame just before, whose size the previous round has
        // already checked.
        tokens.push_back(frame_tokens(m, m.frames[f].pixels, f ? &m.frames[f - 1].pixels : nullptr));
        for (const Token& t : tokens.back()) used[t.tree].insert(t.value);
    }
    BitWriter trees;
    std::array<BigTree, 4> big;
    for (int t = 0; t < 4; ++t) big[t] = write_big_tree(trees, used[t]);

    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t> types;
    std::array<std::uint32_t, 7> audio_size{};
    // Starts out all zero, so black entries in the first palette are written as skips.
    SmkPalette in_effect{};
    for (std::size_t f = 0; f < m.frames.size(); ++f) {
        const SmkFrame& fr = m.frames[f];
        std::vector<std::uint8_t> data;
        std::uint8_t type = 0;
        if (fr.palette) {
            // The parts of a frame follow a fixed order: palette, tracks by number, picture. Bit 0
            // of `type` announces the palette and bit t + 1 track t.
            data = palette_chunk(*fr.palette, in_effect);
            in_effect = *fr.palette;
            type |= 1;
        }
        for (int t = 0; t < 7; ++t) {
            if (fr.audio[t].empty()) continue;
            std::uint32_t bytes = static_cast<std::uint32_t>(fr.audio[t].size() * 2);
            // The header wants each track's largest frame in unpacked bytes, packed or not.
            audio_size[t] = std::max(audio_size[t], bytes);
            if (m.tracks[t].packed) {
                std::vector<std::uint8_t> chunk = packed_chunk(fr.audio[t], m.tracks[t].stereo);
                // The stored size counts its own four bytes.
                put_le(data, static_cast<std::uint32_t>(chunk.size() + 4));
                data.insert(data.end(), chunk.begin(), chunk.end());
            } else {
                put_le(data, bytes + 4);
                for (std::int16_t s : fr.audio[t]) put_le(data, static_cast<std::uint16_t>(s), 2);
            }
            type = static_cast<std::uint8_t>(type | (2u << t));
        }
        BitWriter video;
        // Made anew for each frame, as the decoders clear their recent values there too.
        std::array<RecentCoder, 4> recent = {RecentCoder(big[0]), RecentCoder(big[1]), RecentCoder(big[2]),
                                             RecentCoder(big[3])};
        for (const Token& t : tokens[f]) {
            const Code& c = recent[t.tree].code(t.value);
            video.put(c.bits, c.length);
        }
        std::vector<std::uint8_t>& v = video.bytes();
        if (v.empty()) v.push_back(0);
        data.insert(data.end(), v.begin(), v.end());
        // Padding to a multiple of 4 keeps the low bits of the frame's size free for flags in the
        // size table.
        data.resize((data.size() + 3) / 4 * 4, 0);
        frames.push_back(std::move(data));
        types.push_back(type);
    }

    std::vector<std::uint8_t> out{'S', 'M', 'K', '2'};
    put_le(out, m.width);
    put_le(out, m.height);
    put_le(out, static_cast<std::uint32_t>(m.frames.size()));
    put_le(out, static_cast<std::uint32_t>(m.frame_rate));
    put_le(out, 0);  // flags: no ring frame, no interlace or doubling
    for (std::uint32_t s : audio_size) put_le(out, s);
    std::vector<std::uint8_t>& tree_bytes = trees.bytes();
    put_le(out, static_cast<std::uint32_t>(tree_bytes.size()));
    // Four bytes for each tree entry and for three more, the recent values: five leaves make 9
    // entries and so 48 bytes.
    for (const BigTree& b : big) put_le(out, static_cast<std::uint32_t>(4 * (b.entries + 3)));
    for (const SmkTrack& t : m.tracks) {
        // The flags take the top byte above a 24-bit rate, and a rate of 0 leaves the whole field
        // 0 for an absent track. Packed stereo at 22050 gives 0xF0005622.
        std::uint32_t flags = t.rate ? 0x60u | (t.stereo ? 0x10u : 0u) | (t.packed ? 0x80u : 0u) : 0u;
        put_le(out, t.rate | flags << 24);
    }
    put_le(out, 0);
    // One size per frame, with bit 0 set on the first to mark it as a key frame.
    for (std::size_t f = 0; f < frames.size(); ++f)
        put_le(out, static_cast<std::uint32_t>(frames[f].size()) | (f == 0 ? 1u : 0u));
    out.insert(out.end(), types.begin(), types.end());
    layout.trees_at = out.size();
    layout.trees_size = tree_bytes.size();
    out.insert(out.end(), tree_bytes.begin(), tree_bytes.end());
    // The caller may pass a layout that was used before.
    layout.frame_at.clear();
    for (const auto& fr : frames) {
        layout.frame_at.push_back(out.size());
        out.insert(out.end(), fr.begin(), fr.end());
    }
    return out;
}

}  // namespace orvane::test
