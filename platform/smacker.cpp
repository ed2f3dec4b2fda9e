/*
 * Decodes a Smacker version 2 movie one frame at a time from a memory or file source.
 * Smacker::open checks the header, loads the frame table and builds the four picture trees. Each
 * next() then reads one frame's bytes and takes from them, in this order, the palette, the sound
 * chunks and the picture. Palette and pixels are changed in place and carry over, so frames have
 * to be decoded in sequence. Sound and trees are read bit by bit with checks, the picture through
 * a faster reader that relies on padding after the data. Errors leave their reason in why_.
 */
#include "platform/smacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <utility>

namespace orvane::platform {
namespace {

static_assert(std::endian::native == std::endian::little, "the picture's bit reader loads words as they lie");

std::uint32_t rd32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class MemorySource final : public SmackerSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t at, std::span<std::uint8_t> out) override {
        // Compares by subtraction because `at` plus the length could wrap. With 10 bytes held, 3
        // bytes at 8 are refused, as only 2 remain.
        if (at > bytes_.size() || out.size() > bytes_.size() - at) return false;
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + at, out.size());
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Owns the descriptor and closes it at the end. The size is the one found at opening; pread takes
// its own offset, so the descriptor's position is neither used nor moved.
class FileSource final : public SmackerSource {
public:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t at, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
            // A short read goes round again; the end of the file or an error gives false, with
            // `out` perhaps partly filled.
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Bits least significant first, checked at every read: what lies past the
// end reads as zeros and leaves over() set.
class CheckedBits {
public:
    CheckedBits(const std::uint8_t* p, std::size_t bytes) : p_(p), end_(std::uint64_t{bytes} * 8) {}
    // The position moves on even past the end, which is what over() looks at. After one byte,
    // eight reads leave it at the end and not over; the ninth gives 0 and is over.
    std::uint32_t bit() {
        std::uint32_t b = pos_ < end_ ? (p_[pos_ >> 3] >> (pos_ & 7)) & 1u : 0u;
        ++pos_;
        return b;
    }
    // The first bit read becomes the lowest: 1, 0, 1 gives 5. Width may be at most 32.
    std::uint32_t get(unsigned width) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= bit() << i;
        return v;
    }
    bool over() const { return pos_ > end_; }

private:
    const std::uint8_t* p_;
    std::uint64_t end_, pos_ = 0;
};

// The picture's reader: words loaded whole from a buffer with 16 zero bytes
// after the data. Its users check pos <= end before each code, so that a
// load never passes the padding.
struct FastBits {
    const std::uint8_t* p;
    std::uint64_t pos, end;
    // The shift by up to 7 leaves at least 57 usable bits, and the mask needs n below 32. With pos
    // at most end, the 8 bytes start no later than the first padding byte.
    std::uint32_t peek(unsigned n) const {
        std::uint64_t w;
        std::memcpy(&w, p + (pos >> 3), 8);
        return static_cast<std::uint32_t>(w >> (pos & 7)) & ((1u << n) - 1);
    }
    // Checks its own bound, since a walk down a long code takes many bits between two checks by
    // the caller.
    std::uint32_t bit() {
        std::uint32_t b = pos < end ? (p[pos >> 3] >> (pos & 7)) & 1u : 0u;
        ++pos;
        return b;
    }
};

constexpr std::size_t kPadding = 16;
// Depth limits keep the recursive readers from exhausting the stack on damaged data, and the node
// limit keeps a tree's memory bounded.
constexpr unsigned kSmallDepth = 32, kBigDepth = 500;
constexpr std::size_t kMaxNodes = 1u << 18;

// A tree of byte values (the sound's, and the halves of the picture's
// values): a 1 for an inner node and its two branches, a 0 for a leaf and
// its value; an absent tree is one leaf of 0.
struct SmallTree {
    std::vector<std::uint32_t> nodes;  // as SmackerTree::nodes
    std::vector<std::uint8_t> values;
};

// Reads a node and all below it, depth first. An inner node stores the index of its 1 branch,
// while its 0 branch is simply the next node; a leaf stores kLeaf and its slot in values. An inner
// node with two leaves becomes 2, kLeaf | 0, kLeaf | 1. The limit of 511 is the node count of a
// tree with 256 leaves.
bool read_small_node(CheckedBits& b, SmallTree& t, unsigned depth) {
    if (depth > kSmallDepth || t.nodes.size() >= 511 || b.over()) return false;
    if (b.bit()) {
        // An index, not a reference: the branches push more nodes, which may move the vector.
        std::size_t me = t.nodes.size();
        t.nodes.push_back(0);
        if (!read_small_node(b, t, depth + 1)) return false;
        t.nodes[me] = static_cast<std::uint32_t>(t.nodes.size());
        return read_small_node(b, t, depth + 1);
    }
    t.nodes.push_back(SmackerTree::kLeaf | static_cast<std::uint32_t>(t.values.size()));
    t.values.push_back(static_cast<std::uint8_t>(b.get(8)));
    return true;
}

// A present tree ends with one bit more.
bool read_small(CheckedBits& b, SmallTree& t) {
    t = {};
    if (!b.bit()) {
        // A lone leaf at the root costs no bits to walk, so an absent tree yields 0 for free.
        t.nodes.push_back(SmackerTree::kLeaf);
        t.values.push_back(0);
        return !b.over();
    }
    if (!read_small_node(b, t, 0)) return false;
    b.bit();
    return !b.over();
}

// Follows bits from the root to a leaf. Both branches lie at higher indices than their parent, so
// the walk ends even when the reader is past its data and gives zeros. The tree must come from a
// successful read_small.
template <class Bits>
std::uint8_t walk_small(const SmallTree& t, Bits& b) {
    std::uint32_t cur = 0;
    while (!(t.nodes[cur] & SmackerTree::kLeaf)) cur = b.bit() ? t.nodes[cur] : cur + 1;
    return t.values[t.nodes[cur] & ~SmackerTree::kLeaf];
}

// Builds a picture tree in the same node layout as the small trees, but with 16-bit leaf values,
// each spelled as a code of `low` and then a code of `high`.
struct BigReader {
    CheckedBits& b;
    SmackerTree& t;
    const SmallTree &low, &high;
    std::array<std::uint32_t, 3> escapes;
    std::array<bool, 3> found{};

    bool node(unsigned depth) {
        if (depth > kBigDepth || t.nodes.size() >= kMaxNodes || b.over()) return false;
        if (b.bit()) {
            std::size_t me = t.nodes.size();
            t.nodes.push_back(0);
            if (!node(depth + 1)) return false;
            t.nodes[me] = static_cast<std::uint32_t>(t.nodes.size());
            return node(depth + 1);
        }
        const std::uint32_t slot = static_cast<std::uint32_t>(t.values.size());
        std::uint32_t v = walk_small(low, b);
        v |= std::uint32_t{walk_small(high, b)} << 8;
        // A leaf holding an escape value stands for one of the recent values.
        for (int i = 0; i < 3; ++i)
            if (v == escapes[i]) {
                // The leaf's own slot becomes the home of recent value i: when get_code later
                // stores a value there, this leaf decodes to it. If several leaves carry the same
                // escape, the last one read is the home.
                t.recent[i] = slot;
                found[i] = true;
                v = 0;
                break;
            }
        t.nodes.push_back(SmackerTree::kLeaf | slot);
        t.values.push_back(static_cast<std::uint16_t>(v));
        return true;
    }
};

// Fills the table that resolves a code from its next kFastBits bits at once. An entry holds the
// bits used from bit 24 up, and below them a leaf's slot or a node to walk on from. A leaf at
// depth 2 on path 01 is repeated at 1, 5, 9 and so on, because the higher bits belong to what
// follows.
void fill_fast(SmackerTree& t, std::uint32_t cur, unsigned depth, std::uint32_t path) {
    constexpr unsigned k = SmackerTree::kFastBits;
    if (t.nodes[cur] & SmackerTree::kLeaf) {
        for (std::uint32_t i = path; i < (1u << k); i += 1u << depth) t.fast[i] = depth << 24 | t.nodes[cur];
        return;
    }
    // A longer code: the entry names the inner node reached, without kLeaf, and get_code goes on
    // from there bit by bit.
    if (depth == k) {
        t.fast[path] = depth << 24 | cur;
        return;
    }
    fill_fast(t, cur + 1, depth + 1, path);
    // Bits arrive lowest first, so the bit taken at this depth is set at position `depth`.
    fill_fast(t, t.nodes[cur], depth + 1, path | 1u << depth);
}

bool read_big(CheckedBits& b, SmackerTree& t) {
    t = {};
    if (b.bit()) {
        SmallTree low, high;
        if (!read_small(b, low) || !read_small(b, high)) return false;
        // Braces evaluate from left to right, so the three escapes are read in stream order.
        BigReader r{b, t, low, high, {b.get(16), b.get(16), b.get(16)}};
        if (!r.node(0)) return false;
        b.bit();
        // Recent values that no leaf names are still kept, out of reach.
        for (int i = 0; i < 3; ++i)
            if (!r.found[i]) {
                // get_code reads and writes through all three recent slots without asking, so each
                // needs a valid one.
                t.recent[i] = static_cast<std::uint32_t>(t.values.size());
                t.values.push_back(0);
            }
    } else {
        // An absent tree is one leaf of 0 that costs no bits. The recent values get slots 1 to 3,
        // apart from the leaf's slot 0.
        t.nodes.push_back(SmackerTree::kLeaf);
        t.values = {0, 0, 0, 0};
        t.recent = {1, 2, 3};
    }
    if (b.over()) return false;
    // Every index is overwritten by fill_fast, as the tree's paths cover all bit patterns.
    t.fast.assign(1u << SmackerTree::kFastBits, 0);
    fill_fast(t, 0, 0, 0);
    return true;
}

// One value; the three recent ones move down when it is new.
[[gnu::always_inline]] inline std::uint32_t get_code(SmackerTree& t, FastBits& b) {
    if (b.pos > b.end) return 0;  // a long code ran out: the caller's check ends the frame
    std::uint32_t e = t.fast[b.peek(SmackerTree::kFastBits)];
    b.pos += (e >> 24) & 0x7F;
    // Drops the length and keeps the leaf flag with the slot or node index.
    std::uint32_t cur = e & 0x80FFFFFFu;
    if (!(cur & SmackerTree::kLeaf)) {
        while (!(t.nodes[cur] & SmackerTree::kLeaf)) cur = b.bit() ? t.nodes[cur] : cur + 1;
        cur = t.nodes[cur];
    }
    std::uint16_t* v = t.values.data();
    // Copied before the shuffle, since the leaf's slot may itself be one of those overwritten.
    const std::uint16_t value = v[cur & ~SmackerTree::kLeaf];
    // With recent values A, B, C, a new D gives D, A, B. Only the newest is compared: decoding B
    // again gives B, A, B.
    if (value != v[t.recent[0]]) {
        v[t.recent[2]] = v[t.recent[1]];
        v[t.recent[1]] = v[t.recent[0]];
        v[t.recent[0]] = value;
    }
    return value;
}

// Run lengths by a block type's six-bit index: 0 to 58 give 1 to 59, and the last five jump from
// 128 to 2048.
constexpr std::array<std::uint16_t, 64> kRuns = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,  19,  20,  21,  22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  41,  42,  43,  44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

enum : std::uint32_t { kMono = 0, kFull = 1, kSkip = 2, kFill = 3 };

}  // namespace

std::unique_ptr<SmackerSource> smacker_memory(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

// Takes over the descriptor whatever the outcome: it is closed on failure too, so the caller must
// not close it again. Anything but a regular file is refused, because the source needs a fixed
// size and reads at offsets.
std::unique_ptr<SmackerSource> smacker_file(int fd) {
    struct stat st{};
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

// Returns false so that a caller can report and leave in one statement; next() wraps the reasons
// of its helpers with the frame number.
bool Smacker::fail(std::string what) {
    why_ = std::move(what);
    return false;
}

// Reads everything that comes before the first frame. `source` must not be null; on failure it is
// destroyed along with the half-built movie. Sizes from the file are checked against limits or the
// source's size before memory is taken for them.
std::unique_ptr<Smacker> Smacker::open(std::unique_ptr<SmackerSource> source, std::string& why) {
    std::unique_ptr<Smacker> m(new Smacker);
    const std::uint64_t size = source->size();
    std::array<std::uint8_t, 104> h{};
    if (size < h.size() || !source->read(0, h)) {
        why = "the header is cut short";
        return nullptr;
    }
    if (std::memcmp(h.data(), "SMK2", 4) != 0) {
        why = std::memcmp(h.data(), "SMK4", 4) == 0 ? "a version 4 movie is not read" : "not a Smacker movie";
        return nullptr;
    }
    m->width_ = rd32(&h[4]);
    m->height_ = rd32(&h[8]);
    m->frames_ = rd32(&h[12]);
    const std::int64_t rate = static_cast<std::int32_t>(rd32(&h[16]));
    m->flags_ = rd32(&h[20]);
    if (m->width_ == 0 || m->height_ == 0 || m->width_ > kMaxSide || m->height_ > kMaxSide) {
        why = "a picture of " + std::to_string(m->width_) + " x " + std::to_string(m->height_);
        return nullptr;
    }
    if (m->frames_ == 0 || m->frames_ > kMaxFrames) {
        why = "a frame count of " + std::to_string(m->frames_);
        return nullptr;
    }
    // A positive rate is in milliseconds, a negative one in units of 10 microseconds, and 0 means
    // a tenth of a second: 100 gives 100,000 and -6667 gives 66,670. The rate is held in 64 bits,
    // so negating the lowest 32-bit value does not overflow.
    m->frame_us_ = rate > 0 ? static_cast<std::uint64_t>(rate) * 1000 : rate < 0 ? static_cast<std::uint64_t>(-rate) * 10 : 100'000;
    for (int t = 0; t < 7; ++t) {
        const std::uint32_t r = rd32(&h[72 + 4 * t]);
        SmackerTrack& tr = m->tracks_[t];
        tr.largest = rd32(&h[24 + 4 * t]);
        // Tracks of the later transform codings are not read: they stay silent.
        if ((r & 0xFFFFFF) == 0 || (r & 0x0C000000u)) continue;
        tr.rate = r & 0xFFFFFF;
        tr.packed = (r & 0x80000000u) != 0;
        tr.sixteen = (r & 0x20000000u) != 0;
        tr.stereo = (r & 0x10000000u) != 0;
    }
    const std::uint32_t trees_size = rd32(&h[52]);
    // A ring frame after the last one loops the movie; it is never shown.
    const std::uint64_t count = std::uint64_t{m->frames_} + (m->flags_ & 1);
    // Each frame, the ring frame included, has a 4-byte size and a 1-byte type. Ten frames and a
    // ring put the trees at 104 + 55 = 159.
    const std::uint64_t tables = 104 + count * 5;
    if (tables > size) {
        why = "the frame table is cut short";
        return nullptr;
    }
    std::vector<std::uint8_t> t(count * 5);
    if (!source->read(104, t)) {
        why = "the frame table cannot be read";
        return nullptr;
    }
    m->sizes_.resize(m->frames_);
    m->types_.resize(m->frames_);
    for (std::uint32_t f = 0; f < m->frames_; ++f) {
        m->sizes_[f] = rd32(&t[4 * f]) & ~3u;  // the low bits mark key frames
        // The types start after all the sizes, the ring frame's too, hence `count` and not
        // frames_.
        m->types_[f] = t[count * 4 + f];
    }
    if (trees_size > size - tables) {
        why = "the trees are cut short";
        return nullptr;
    }
    std::vector<std::uint8_t> tb(trees_size);
    if (!source->read(tables, tb)) {
        why = "the trees cannot be read";
        return nullptr;
    }
    // One reader serves all four trees, which follow each other without alignment. They must be
    // read in this order, and decode_picture picks them by the same indices.
    CheckedBits bits(tb.data(), tb.size());
    static constexpr const char* kNames[] = {"block map", "block colour", "full block", "block type"};
    for (int i = 0; i < 4; ++i)
        if (!read_big(bits, m->trees_[i])) {
            why = std::string("the ") + kNames[i] + " tree is damaged";
            return nullptr;
        }
    m->next_at_ = tables + trees_size;
    m->pixels_.assign(std::size_t{m->width_} * m->height_, 0);
    m->source_ = std::move(source);
    return m;
}

// Decodes the following frame. The frame number and file position move only at the very end, so a
// failure leaves both where they were, though palette, pixels and sound may already be partly
// changed.
bool Smacker::next() {
    const std::int64_t f = frame_ + 1;
    for (auto& a : audio_) a.clear();
    palette_changed_ = false;
    if (f >= frames_) return fail("past the last frame");
    const std::string at = "frame " + std::to_string(f) + ": ";
    const std::uint32_t size = sizes_[f];
    const std::uint64_t total = source_->size();
    if (next_at_ > total || size > total - next_at_) return fail(at + "cut short");
    data_.resize(std::size_t{size} + kPadding);
    // Cleared by hand, as resize keeps old bytes when a smaller frame follows a larger one.
    std::memset(data_.data() + size, 0, kPadding);
    if (!source_->read(next_at_, std::span(data_.data(), size))) return fail(at + "cannot be read");
    const std::uint8_t* p = data_.data();
    const std::uint8_t* end = p + size;
    const std::uint8_t type = types_[f];
    // Bit 0 of the type announces a palette and bits 1 to 7 the tracks 0 to 6: type 5 means a
    // palette and sound for track 1.
    if ((type & 1) && !read_palette(p, end)) return fail(at + why_);
    for (int t = 0; t < 7; ++t) {
        if (!(type & (2u << t))) continue;
        if (end - p < 4) return fail(at + "a sound chunk is cut short");
        const std::uint32_t len = rd32(p);
        // The length counts its own four bytes, so less than 4 is damage, and the subtraction
        // below cannot wrap.
        if (len < 4 || len > static_cast<std::size_t>(end - p)) return fail(at + "a sound chunk is cut short");
        if (tracks_[t].rate && !read_audio(t, p + 4, len - 4)) return fail(at + why_);
        // A silent track's chunk is stepped over as well; otherwise the picture would be read from
        // the wrong place.
        p += len;
    }
    if (!decode_picture(p, static_cast<std::size_t>(end - p))) return fail(at + why_);
    frame_ = f;
    next_at_ += size;
    return true;
}

// Applies a palette chunk and moves the caller's `p` past it. The first byte gives the chunk's
// length in units of 4 bytes, itself included. `p` goes to that end even when the 256 entries fill
// up earlier, and entries not reached keep their colours.
bool Smacker::read_palette(const std::uint8_t*& p, const std::uint8_t* end) {
    if (p == end) return fail("the palette is cut short");
    const std::size_t len = std::size_t{*p} * 4;
    if (len == 0 || len > static_cast<std::size_t>(end - p)) return fail("the palette is cut short");
    const std::uint8_t* q = p + 1;
    const std::uint8_t* stop = p + len;
    // Copies refer to the palette as it was before this chunk, even for entries already replaced
    // by it.
    const std::array<std::uint32_t, 256> was = palette_;
    std::size_t i = 0;
    while (i < 256 && q < stop) {
        const std::uint8_t c = *q;
        if (c & 0x80) {  // entries kept
            // 0x82 keeps 3 entries. The index may pass 256, which ends the loop.
            i += (c & 0x7F) + 1u;
            ++q;
        } else if (c & 0x40) {  // entries copied from the palette before
            if (stop - q < 2) return fail("the palette is cut short");
            // 0x41 followed by 10 copies the old entries 10 and 11 to the current place.
            std::size_t n = (c & 0x3F) + 1u, from = q[1];
            q += 2;
            for (; n > 0 && i < 256 && from < 256; --n) palette_[i++] = was[from++];
        } else {
            if (stop - q < 3) return fail("the palette is cut short");
            palette_[i++] = std::uint32_t{smacker_expand(q[0] & 0x3F)} << 16 |
                            std::uint32_t{smacker_expand(q[1] & 0x3F)} << 8 | smacker_expand(q[2] & 0x3F);
            q += 3;
        }
    }
    palette_changed_ = palette_ != was;
    p = stop;
    return true;
}

bool Smacker::read_audio(int t, const std::uint8_t* p, std::uint32_t size) {
    const SmackerTrack& tr = tracks_[t];
    if (tr.packed) return decode_packed(t, p, size);
    if (size > kMaxAudio) return fail("a sound chunk is too long");
    auto& out = audio_[t];
    const unsigned width = tr.sixteen ? 2 : 1, channels = tr.stereo ? 2 : 1;
    // Counts the samples of both channels and drops an incomplete last group: 7 bytes of 16-bit
    // stereo give 2 samples.
    const std::uint32_t n = size / (width * channels) * channels;
    out.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = tr.sixteen ? static_cast<std::int16_t>(p[2 * i] | p[2 * i + 1] << 8)
                            : static_cast<std::int16_t>((p[i] - 128) * 256);
    return true;
}

// Expands a packed chunk: the unpacked length in bytes, flag bits, the byte trees, a first value
// per channel, and then differences added to the channel's last value. The flags have to agree
// with the track, whose format the listener of audio_ goes by.
bool Smacker::decode_packed(int t, const std::uint8_t* p, std::uint32_t size) {
    const SmackerTrack& tr = tracks_[t];
    if (size < 4) return fail("a sound chunk is cut short");
    const std::uint32_t unpacked = rd32(p);
    CheckedBits b(p + 4, size - 4);
    if (!b.bit()) return true;  // a chunk of no sound
    const bool stereo = b.bit() != 0, sixteen = b.bit() != 0;
    if (stereo != tr.stereo || sixteen != tr.sixteen) return fail("a sound chunk of another kind than its track");
    const unsigned width = sixteen ? 2 : 1, channels = stereo ? 2 : 1;
    if (unpacked > kMaxAudio || unpacked % (width * channels)) return fail("a sound chunk of a bad length");
    std::array<SmallTree, 4> trees;
    // One tree per channel and byte of a sample: 1 for 8-bit mono, 4 for 16-bit stereo.
    for (unsigned i = 0; i < (1u << (stereo + sixteen)); ++i)
        if (!read_small(b, trees[i])) return fail("a sound tree is damaged");
    auto& out = audio_[t];
    const std::uint32_t n = unpacked / width;
    out.resize(n);
    if (n == 0) return true;
    std::array<std::int32_t, 2> pred{};
    // In stereo the starting value of channel 1 comes before that of channel 0.
    for (int c = static_cast<int>(stereo); c >= 0; --c) {
        if (sixteen) {
            const std::uint32_t v = b.get(16);  // stored high byte first
            pred[c] = static_cast<std::int16_t>((v >> 8) | (v << 8 & 0xFF00));
        } else {
            pred[c] = static_cast<std::int32_t>(b.get(8));
        }
    }
    auto put = [&](std::uint32_t i, std::int32_t v) {
        // Eight-bit samples are unsigned around 128 and are spread to 16 bits: 0 gives -32768, 128
        // gives 0 and 255 gives 32512.
        out[i] = sixteen ? static_cast<std::int16_t>(v) : static_cast<std::int16_t>(((v & 0xFF) - 128) * 256);
    };
    // There is room for these: the length is not zero and is a multiple of one sample for each
    // channel.
    for (std::uint32_t c = 0; c < channels; ++c) put(c, pred[c]);
    for (std::uint32_t i = channels; i < n; ++i) {
        const unsigned c = stereo ? (i & 1) : 0;
        if (sixteen) {
            std::uint32_t d = walk_small(trees[2 * c], b);
            d |= std::uint32_t{walk_small(trees[2 * c + 1], b)} << 8;
            // The sum wraps at 16 bits, so 32767 + 1 becomes -32768; the 8-bit sum below wraps at
            // 256, so 250 + 10 becomes 4.
            pred[c] = static_cast<std::int16_t>(pred[c] + static_cast<std::int16_t>(d));
        } else {
            pred[c] = (pred[c] + static_cast<std::int8_t>(walk_small(trees[c], b))) & 0xFF;
        }
        put(i, pred[c]);
        // Checked for each sample, so that a cut chunk stops at once instead of being filled up
        // from zero bits.
        if (b.over()) return fail("a sound chunk is cut short");
    }
    return true;
}

// Draws the frame over the previous one in 4 x 4 blocks, left to right and top to bottom. `data`
// must be followed by kPadding zero bytes for FastBits. The recent values are zeroed first, so a
// frame's codes do not depend on those left by the frame before.
bool Smacker::decode_picture(const std::uint8_t* data, std::size_t size) {
    for (SmackerTree& t : trees_)
        for (std::uint32_t r : t.recent) t.values[r] = 0;
    FastBits b{data, 0, std::uint64_t{size} * 8};
    SmackerTree &map = trees_[0], &colours = trees_[1], &full = trees_[2], &types = trees_[3];
    // A side below 4 gives no blocks at all, so the loop is skipped and nothing is divided by a bw
    // of 0.
    const std::uint32_t bw = width_ / 4, bh = height_ / 4, blocks = bw * bh;
    const std::size_t stride = width_;
    std::uint32_t blk = 0, bx = 0;
    std::uint8_t* row = pixels_.data();  // the first line of the current row of blocks
    auto advance = [&] {
        ++blk;
        if (++bx == bw) {
            bx = 0;
            row += stride * 4;
        }
    };
    const char* cut = "the picture is cut short";
    while (blk < blocks) {
        if (b.pos > b.end) return fail(cut);
        const std::uint32_t type = get_code(types, b);
        // Bits 0 and 1 of the type are the kind, bits 2 to 7 the run index and the high byte a
        // fill's colour. 0x0507 fills kRuns[1] = 2 blocks with colour 5.
        std::uint32_t run = kRuns[(type >> 2) & 0x3F];
        // A run may reach past the picture, so it is cut to the blocks left and no write leaves
        // the pixels.
        if (run > blocks - blk) run = blocks - blk;
        switch (type & 3) {
            case kMono:
                for (; run > 0; --run) {
                    if (b.pos > b.end) return fail(cut);
                    const std::uint32_t c = get_code(colours, b);
                    // The map has one bit per pixel, lowest first from the top left; each line
                    // uses four. A map of 1 gives the first pixel the high colour byte and the
                    // other fifteen the low one.
                    std::uint32_t m = get_code(map, b);
                    const std::uint8_t hi = static_cast<std::uint8_t>(c >> 8), lo = static_cast<std::uint8_t>(c);
                    std::uint8_t* o = row + bx * 4;
                    for (int y = 0; y < 4; ++y, o += stride, m >>= 4) {
                        o[0] = m & 1 ? hi : lo;
                        o[1] = m & 2 ? hi : lo;
                        o[2] = m & 4 ? hi : lo;
                        o[3] = m & 8 ? hi : lo;
                    }
                    advance();
                }
                break;
            case kFull:
                for (; run > 0; --run) {
                    std::uint8_t* o = row + bx * 4;
                    for (int y = 0; y < 4; ++y, o += stride) {
                        if (b.pos > b.end) return fail(cut);
                        // The right pair of each line is coded before the left one; swapping the
                        // two calls would also upset the recent values.
                        const std::uint32_t right = get_code(full, b);
                        const std::uint32_t left = get_code(full, b);
                        o[0] = static_cast<std::uint8_t>(left);
                        o[1] = static_cast<std::uint8_t>(left >> 8);
                        o[2] = static_cast<std::uint8_t>(right);
                        o[3] = static_cast<std::uint8_t>(right >> 8);
                    }
                    advance();
                }
                break;
            case kSkip:
                // Skipped blocks keep the previous frame's pixels. With 80 blocks to a row, 20
                // skipped from block 70 make bx 90: one row down, at block 10.
                blk += run;
                bx += run;
                row += stride * 4 * (bx / bw);
                bx %= bw;
                break;
            case kFill: {
                const std::uint8_t c = static_cast<std::uint8_t>(type >> 8);
                for (; run > 0; --run) {
                    std::uint8_t* o = row + bx * 4;
                    for (int y = 0; y < 4; ++y, o += stride) std::memset(o, c, 4);
                    advance();
                }
                break;
            }
        }
    }
    // The checks above come before a code is read, so the last codes of the frame need this one.
    if (b.pos > b.end) return fail(cut);
    return true;
}

}  // namespace orvane::platform
