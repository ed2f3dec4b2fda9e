/*
 * Encodes 8-bit pictures into FLI/FLC chunks and assembles them, with frame and file headers, into
 * the bytes of a movie for tests. The chunk functions return a type with its data, either a whole
 * picture or the change from a previous one; the writer's calls append frames and other records to
 * one body in call order, and bytes() puts the 128-byte file header in front of it. Sizes and
 * counts are worked out unless the caller supplies its own, so headers can disagree with the
 * content on purpose. The last functions build a repeatable movie from a seed by chaining pictures
 * through the encoders.
 */
#include "tests/support/fli_writer.h"

#include <stdexcept>

namespace orvane::test {

namespace {

void put16(FliBytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(FliBytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Overwrites two bytes that must already be in b; fli_ss2 uses it to fill in a count known only at
// the end.
void set16(FliBytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Equal bytes from x in a row, at most `max`.
std::int32_t run_at(const std::uint8_t* row, std::int32_t x, std::int32_t w, std::int32_t max) {
    // The count starts at 1, so x must lie inside the row.
    std::int32_t n = 1;
    while (x + n < w && n < max && row[x + n] == row[x]) ++n;
    return n;
}

// The sign of count means opposite things in the two encodings: in fli_brun a positive count is a
// run and a negative one literals, while in delta_line a positive count copies and a negative one
// repeats. fli_brun leaves skip unwritten.
struct Packet {
    std::uint8_t skip = 0;
    std::int32_t count = 0;  // as the format stores it: the sign chooses copy or run
    FliBytes bytes;
};

}  // namespace

// With no size given, frame_as computes the real one from the data.
FliChunk fli_raw(std::uint16_t type, FliBytes data) { return {type, std::move(data), std::nullopt}; }

// The packet's count byte is written as given, not derived from the length of rgb, so the caller
// sets both.
FliChunk fli_colours(std::uint16_t type, const std::vector<FliColourPacket>& packets) {
    FliBytes d;
    put16(d, static_cast<std::uint32_t>(packets.size()));
    for (const FliColourPacket& p : packets) {
        d.push_back(p.skip);
        d.push_back(p.count);
        d.insert(d.end(), p.rgb.begin(), p.rgb.end());
    }
    return fli_raw(type, std::move(d));
}

FliChunk fli_black() { return fli_raw(FLI_BLACK, {}); }

FliChunk fli_copy(const FliImage& img) { return fli_raw(FLI_COPY, img.px); }

// Each line is a packet count followed by its packets. The row 7 7 7 7 1 2 becomes 02, 04 07, FE
// 01 02: a run of four, then two literals under count -2.
FliChunk fli_brun(const FliImage& img) {
    FliBytes d;
    for (std::int32_t y = 0; y < img.height; ++y) {
        const std::uint8_t* row = &img.px[static_cast<std::size_t>(y) * img.width];
        std::vector<Packet> packets;
        for (std::int32_t x = 0; x < img.width;) {
            // Runs stop at 127 and literals at 128 because the count is stored as a signed byte.
            const std::int32_t r = run_at(row, x, img.width, 127);
            if (r >= 3) {
                packets.push_back({0, r, {row[x]}});
                x += r;
                continue;
            }
            std::int32_t n = 0;
            while (x + n < img.width && n < 128 && run_at(row, x + n, img.width, 3) < 3) ++n;
            if (n == 0) n = 1;
            packets.push_back({0, -n, FliBytes(row + x, row + x + n)});
            x += n;
        }
        // A line of more than 255 packets goes as literals only.
        if (packets.size() > 255) {
            // The packet count is a single byte, so a line that alternates short runs and literals
            // could overflow it; blocks of 128 literals need far fewer packets.
            packets.clear();
            for (std::int32_t x = 0; x < img.width; x += 128) {
                const std::int32_t n = std::min(128, img.width - x);
                packets.push_back({0, -n, FliBytes(row + x, row + x + n)});
            }
        }
        d.push_back(static_cast<std::uint8_t>(packets.size()));
        for (const Packet& p : packets) {
            d.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(p.count)));
            d.insert(d.end(), p.bytes.begin(), p.bytes.end());
        }
    }
    return fli_raw(FLI_BRUN, std::move(d));
}

namespace {

// One line of LC (unit 1) or SS2 (unit 2, counts in pairs) packets.
std::vector<Packet> delta_line(const std::uint8_t* a, const std::uint8_t* b, std::int32_t w, std::int32_t unit) {
    const auto changed = [&](std::int32_t x) {
        for (std::int32_t i = 0; i < unit; ++i)
            if (a[x + i] != b[x + i]) return true;
        return false;
    };
    std::vector<Packet> out;
    std::int32_t x = 0;
    for (;;) {
        std::int32_t d = x;
        while (d < w && !changed(d)) d += unit;
        // An unchanged tail gets no packet, so an empty result means the whole line is unchanged;
        // fli_lc and fli_ss2 both rely on that.
        if (d >= w) break;
        // Long skips go as packets that copy nothing; pairs stay aligned.
        const std::int32_t most = unit == 2 ? 254 : 255;
        while (d - x > most) {
            // With unit 1, a gap of 600 becomes skips of 255 and 255 here, and the remaining 90
            // goes into the packet that carries data.
            out.push_back({static_cast<std::uint8_t>(most), 0, {}});
            x += most;
        }
        const auto skip = static_cast<std::uint8_t>(d - x);
        std::int32_t e = d;
        while (e < w && changed(e) && (e - d) / unit < 127) e += unit;
        const std::int32_t n = (e - d) / unit;
        // A run is used only if the whole changed stretch repeats one unit. From 0 0 0 0 0 0 to 0
        // 0 5 5 5 0 with unit 1 gives skip 2, count -3 and the single byte 5.
        bool same = n >= 3;
        for (std::int32_t i = d; same && i < e; i += unit)
            for (std::int32_t j = 0; j < unit; ++j) same = same && b[i + j] == b[d + j];
        if (same) out.push_back({skip, -n, FliBytes(b + d, b + d + unit)});
        else out.push_back({skip, n, FliBytes(b + d, b + e)});
        x = e;
    }
    return out;
}

void put_packets(FliBytes& d, const std::vector<Packet>& packets) {
    for (const Packet& p : packets) {
        d.push_back(p.skip);
        d.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(p.count)));
        d.insert(d.end(), p.bytes.begin(), p.bytes.end());
    }
}

}  // namespace

// Both pictures must have the same size. Only the band from the first to the last changed line is
// stored, and an unchanged line inside it is written as a packet count of 0. Identical pictures
// give two zero words.
FliChunk fli_lc(const FliImage& prev, const FliImage& next) {
    std::int32_t first = -1, last = -1;
    for (std::int32_t y = 0; y < next.height; ++y) {
        if (!delta_line(&prev.px[static_cast<std::size_t>(y) * prev.width],
                        &next.px[static_cast<std::size_t>(y) * next.width], next.width, 1)
                 .empty()) {
            if (first < 0) first = y;
            last = y;
        }
    }
    FliBytes d;
    if (first < 0) {
        put16(d, 0);
        put16(d, 0);
        return fli_raw(FLI_LC, std::move(d));
    }
    put16(d, static_cast<std::uint32_t>(first));
    put16(d, static_cast<std::uint32_t>(last - first + 1));
    for (std::int32_t y = first; y <= last; ++y) {
        const std::uint8_t* a = &prev.px[static_cast<std::size_t>(y) * prev.width];
        const std::uint8_t* b = &next.px[static_cast<std::size_t>(y) * next.width];
        std::vector<Packet> p = delta_line(a, b, next.width, 1);
        if (p.size() > 255) {
            // Too many packets for the count byte: the line is rebuilt as a skip to its first
            // changed pixel and then plain copies to the end, unchanged pixels included. The
            // search for that pixel ends because a line with packets has a difference.
            p.clear();
            std::int32_t x = 0;
            while (a[x] == b[x]) ++x;
            std::int32_t at = 0;
            while (x - at > 255) {
                p.push_back({255, 0, {}});
                at += 255;
            }
            auto skip = static_cast<std::uint8_t>(x - at);
            for (; x < next.width; x += 127) {
                const std::int32_t n = std::min(127, next.width - x);
                p.push_back({skip, n, FliBytes(b + x, b + x + n)});
                // Later copies follow on directly, so only the first one carries the skip.
                skip = 0;
            }
        }
        d.push_back(static_cast<std::uint8_t>(p.size()));
        put_packets(d, p);
    }
    return fli_raw(FLI_LC, std::move(d));
}

// Pixels are compared and stored in pairs, so the width must be even or the last pair would reach
// past the row.
FliChunk fli_ss2(const FliImage& prev, const FliImage& next) {
    if (next.width % 2 != 0) throw std::invalid_argument("fli_ss2: odd width");
    FliBytes d;
    // Placeholder for the line count, which covers only lines with packets and is set after the
    // loop.
    put16(d, 0);
    std::uint32_t lines = 0;
    std::int32_t skipped = 0;
    for (std::int32_t y = 0; y < next.height; ++y) {
        std::vector<Packet> p = delta_line(&prev.px[static_cast<std::size_t>(y) * prev.width],
                                           &next.px[static_cast<std::size_t>(y) * next.width], next.width, 2);
        if (p.empty()) {
            ++skipped;
            continue;
        }
        if (p.size() > 255) throw std::invalid_argument("fli_ss2: too many packets");
        // Unchanged lines are gathered into one negative word before the next changed line: three
        // of them give FFFD. Those after the last changed line are not written.
        if (skipped > 0) put16(d, static_cast<std::uint32_t>(-skipped) & 0xFFFF);
        skipped = 0;
        put16(d, static_cast<std::uint32_t>(p.size()));
        put_packets(d, p);
        ++lines;
    }
    set16(d, 0, lines);
    return fli_raw(FLI_SS2, std::move(d));
}

FliChunk fli_sound(std::uint32_t format, std::uint32_t track, const FliBytes& samples) {
    // Format 2 and track 3 give the type 0x1203.
    return fli_raw(static_cast<std::uint16_t>(0x1000 + 0x100 * format + track), samples);
}

FliWriter& FliWriter::frame(std::vector<FliChunk> chunks) { return frame_as(std::move(chunks), {}, {}); }

// A given size or count replaces only the header field; all chunks are still written in full. The
// same holds for a chunk's own size, which otherwise includes its 6-byte header.
FliWriter& FliWriter::frame_as(std::vector<FliChunk> chunks, std::optional<std::uint32_t> size,
                               std::optional<std::uint16_t> count) {
    FliBytes f;
    for (const FliChunk& c : chunks) {
        put32(f, c.size.value_or(static_cast<std::uint32_t>(6 + c.data.size())));
        put16(f, c.type);
        f.insert(f.end(), c.data.begin(), c.data.end());
    }
    put32(body_, size.value_or(static_cast<std::uint32_t>(16 + f.size())));
    put16(body_, 0xF1FA);
    put16(body_, count.value_or(static_cast<std::uint16_t>(chunks.size())));
    // Reserved bytes that fill the frame header up to the 16 counted in its size.
    body_.insert(body_.end(), 8, 0);
    body_.insert(body_.end(), f.begin(), f.end());
    ++frames_;
    return *this;
}

// Adds a block with a 6-byte header beside the frames; unlike frame_as, it leaves the frame count
// alone.
FliWriter& FliWriter::record(std::uint16_t magic, FliBytes body, std::optional<std::uint32_t> size) {
    put32(body_, size.value_or(static_cast<std::uint32_t>(6 + body.size())));
    put16(body_, magic);
    body_.insert(body_.end(), body.begin(), body.end());
    return *this;
}

FliWriter& FliWriter::raw(FliBytes bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Builds the header afresh and leaves the body untouched, so frames can still be added and bytes()
// called again.
FliBytes FliWriter::bytes() const {
    FliBytes out;
    put32(out, static_cast<std::uint32_t>(128 + body_.size()));
    put16(out, flc_ ? 0xAF12 : 0xAF11);
    put16(out, frames_said_.value_or(frames_));
    put16(out, width_);
    put16(out, height_);
    put16(out, 8);  // depth
    put16(out, 0);  // flags
    put32(out, flc_ ? 70 : 5);  // speed: milliseconds (FLC) or 1/70 s (FLI)
    out.resize(128, 0);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

// Draws one to four rectangles, plain or noisy, over a copy of prev. The same prev and seed give
// the same result, so the order of the draws matters. The picture must be at least 1 by 1.
FliImage fli_next_picture(const FliImage& prev, std::uint32_t seed) {
    FliImage img = prev;
    std::uint32_t s = seed * 2654435761u + 12345u;
    const auto next = [&s](std::uint32_t n) {
        // The result is taken from above the low 8 bits, which repeat with short periods in a
        // generator of this kind.
        s = s * 1664525u + 1013904223u;
        return n == 0 ? 0u : (s >> 8) % n;
    };
    const std::uint32_t rects = 1 + next(4);
    for (std::uint32_t r = 0; r < rects; ++r) {
        const auto w = static_cast<std::int32_t>(1 + next(static_cast<std::uint32_t>(img.width)));
        const auto h = static_cast<std::int32_t>(1 + next(static_cast<std::uint32_t>(img.height)));
        // The range shrinks with the rectangle's size, which keeps it inside: width 10 and w 4
        // allow x0 from 0 to 6.
        const auto x0 = static_cast<std::int32_t>(next(static_cast<std::uint32_t>(img.width - w + 1)));
        const auto y0 = static_cast<std::int32_t>(next(static_cast<std::uint32_t>(img.height - h + 1)));
        const auto colour = static_cast<std::uint8_t>(next(256));
        const bool noisy = next(2) == 0;
        for (std::int32_t y = y0; y < y0 + h; ++y)
            for (std::int32_t x = x0; x < x0 + w; ++x)
                img.at(x, y) = noisy ? static_cast<std::uint8_t>(next(256)) : colour;
    }
    return img;
}

FliChunk fli_picture_chunk(int kind, const FliImage& prev, const FliImage& next) {
    switch (kind % 5) {
    case 0: return fli_copy(next);
    case 1: return fli_brun(next);
    case 2: return fli_lc(prev, next);
    case 3: return next.width % 2 == 0 ? fli_ss2(prev, next) : fli_lc(prev, next);
    // A black chunk ignores next, so the caller must take an all-zero picture as the one shown.
    default: return fli_black();
    }
}

FliPictureMovie fli_picture_movie(std::int32_t width, std::int32_t height, int frames, std::uint32_t seed) {
    FliWriter w(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    FliPictureMovie m;
    FliImage prev(width, height);
    for (int f = 0; f < frames; ++f) {
        // Each seed has a block of 100 picture seeds: seed 2 uses 200, 201 and so on, and meets
        // those of seed 3 only from frame 100.
        const FliImage next = fli_next_picture(prev, seed * 100 + static_cast<std::uint32_t>(f));
        FliChunk chunk = fli_picture_chunk(f, prev, next);
        w.frame({chunk});
        // After a BLACK the movie's picture is all 0.
        prev = chunk.type == FLI_BLACK ? FliImage(width, height) : next;
        m.chunks.push_back(std::move(chunk));
    }
    m.bytes = w.bytes();
    return m;
}

}  // namespace orvane::test
