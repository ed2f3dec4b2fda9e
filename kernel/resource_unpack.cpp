// The packed data files: a bit-stream LZ decoder reading the current file
// through the unpack buffer, and the even/odd interleave of "PW60".
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/console.h"
#include "kernel/file.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {

constexpr std::uint32_t kPiece = 10000;  // stream bytes per read of the file
constexpr unsigned kWidths = 8;

// The bit stream: big-endian words taken from their top bit down, which is
// the same as bytes taken from their top bit down. `acc` holds the next bits
// from bit 63; bits below the `n` counted ones are zero or the true bits that
// follow, so loading a byte twice does no harm.
struct BitReader {
    Kernel& k;
    Addr buf;
    const std::uint8_t* in;  // the unpack buffer's stream part
    std::uint32_t pos = 0, end = 0;
    std::uint64_t acc = 0;
    unsigned n = 0;
    bool read_failed = false;  // already reported by file_read

    explicit BitReader(Kernel& kk) : k(kk), buf(kk.core.unpack), in(kk.mem.bytes(kk.core.unpack, kPiece).data()) {}

    bool next_piece() {
        const std::int32_t got = file_read_current(k, buf, kPiece);
        if (got < 0) {
            read_failed = true;
            return false;
        }
        pos = 0;
        end = std::min(static_cast<std::uint32_t>(got), kPiece);
        return end != 0;
    }

    // At least 57 bits in acc, unless the file ends first.
    void fill() {
        while (n <= 56) {
            if (end - pos >= 8) {
                std::uint64_t w;
                std::memcpy(&w, in + pos, 8);
                acc |= __builtin_bswap64(w) >> n;
                pos += (63 - n) >> 3;
                n |= 56;
                return;
            }
            if (pos == end && (read_failed || !next_piece())) return;
            acc |= static_cast<std::uint64_t>(in[pos++]) << (56 - n);
            n += 8;
        }
    }

    // w from 1 to 16 bits; false when the stream ends first.
    bool get(unsigned w, std::uint32_t& v) {
        if (n < w) {
            fill();
            if (n < w) return false;
        }
        v = static_cast<std::uint32_t>(acc >> (64 - w));
        acc <<= w;
        n -= w;
        return true;
    }
};

}  // namespace

bool res_unpack(Kernel& k, Addr dst, std::uint32_t count) {
    if (count == 0) return true;
    std::uint8_t* const out = k.mem.bytes(dst, count).data();
    BitReader b(k);
    // Bad widths, a match from before the output's start and a file that
    // ends inside the stream all stop the decode as a failed read.
    auto fail = [&] {
        if (!b.read_failed) con_report_error(k, KernelError::Read);
        return false;
    };
    if (!b.next_piece()) return fail();

    unsigned width[kWidths];
    for (unsigned& w : width) {
        std::uint32_t v;
        if (!b.get(8, v)) return fail();
        if (v < 1 || v > 16) return fail();
        w = v;
    }

    std::uint32_t o = 0, v;
    while (o < count) {
        if (!b.get(1, v)) return fail();
        if (v) {
            std::uint64_t run = 1;
            do {
                if (!b.get(2, v)) return fail();
                run += v;
            } while (v == 3);
            // A run past the output's end is cut there.
            std::uint32_t left = static_cast<std::uint32_t>(std::min<std::uint64_t>(run, count - o));
            while (left != 0) {
                if (b.n < 8) {
                    b.fill();
                    if (b.n < 8) return fail();
                }
                const std::uint32_t now = std::min(left, b.n >> 3);
                for (std::uint32_t i = 0; i < now; ++i) {
                    out[o++] = static_cast<std::uint8_t>(b.acc >> 56);
                    b.acc <<= 8;
                }
                b.n -= now * 8;
                left -= now;
            }
            if (o == count) break;
        }

        std::uint32_t sel, d;
        if (!b.get(3, sel) || !b.get(width[sel], d)) return fail();
        std::uint64_t len;
        if (sel & 3) {
            len = (sel & 3) + 1;
        } else {
            len = 5;
            do {
                if (!b.get(3, v)) return fail();
                len += v;
            } while (v == 7);
        }
        if (d >= o) return fail();
        const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, count - o));
        const std::uint8_t* src = out + (o - d - 1);
        std::uint8_t* to = out + o;
        if (d == 0) {
            std::memset(to, *src, take);
        } else if (take <= d + 1) {
            std::memcpy(to, src, take);
        } else {
            // The source overlaps the bytes being written: byte by byte.
            for (std::uint32_t i = 0; i < take; ++i) to[i] = src[i];
        }
        o += take;
    }
    return true;
}

void res_unpack_interleave(Kernel& k, Addr buf, std::uint32_t count) {
    // Defined for even counts: an odd count leaves its last byte in place
    // rather than moving the second half's last byte past the end.
    const std::uint32_t n = count & ~1u;
    if (n < 4) return;
    std::uint8_t* const b = k.mem.bytes(buf, n).data();
    const std::uint32_t half = n / 2;

    // One bit per odd position below half: each cycle's smallest position
    // is such a one, so the cycles start there in order.
    const std::uint32_t bits = half / 2, table_bytes = (bits + 7) / 8;
    std::vector<std::uint8_t> own;
    std::uint8_t* seen;
    if (table_bytes <= CoreBlock::kUnpack) {
        seen = k.mem.bytes(k.core.unpack, table_bytes).data();
        std::memset(seen, 0, table_bytes);
    } else {
        // Past n = 352,768 the table outgrows the unpack buffer and would
        // run over the save buffer behind it: it gets storage of its own.
        own.assign(table_bytes, 0);
        seen = own.data();
    }

    for (std::uint32_t start = 1; start < half; start += 2) {
        if (seen[start >> 4] & (1u << ((start >> 1) & 7))) continue;
        std::uint32_t p = start;
        std::uint8_t carry = b[p];
        do {
            const std::uint32_t q = p < half ? 2 * p : 2 * (p - half) + 1;
            std::swap(carry, b[q]);
            p = q;
            if ((p & 1) && p < half) seen[p >> 4] |= static_cast<std::uint8_t>(1u << ((p >> 1) & 7));
        } while (p != start);
    }
}

}  // namespace orvane
