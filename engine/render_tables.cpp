/*
 * Fills the reciprocal and division tables, which replace divisions with lookups, and builds a
 * one-quad shape as raw item bytes. The reciprocal table is filled at program start and the quad
 * on first use, while the division table is written into the work buffer by g3_init_render_tables,
 * which must therefore run before that table is read.
 */
#include "engine/render_tables.h"

namespace orvane {

const std::array<std::uint32_t, kReciprocalEntries> g3_reciprocal_table = [] {
    // Starting at 1 avoids dividing by zero and leaves entry 0 at 0. Entry 3 is 21845 and entry
    // 65536 is 1.
    std::array<std::uint32_t, kReciprocalEntries> t{};
    for (std::uint32_t x = 1; x < kReciprocalEntries; ++x) t[x] = 65536u / x;
    return t;
}();

namespace {

// The shape-item fields the built-in quad fills.
namespace Quad {
inline constexpr std::int32_t kKind = 0x00, kVertexCount = 0x2C, kFaceCount = 0x2E, kMaterialCount = 0x32;
inline constexpr std::int32_t kVertices = 0x38, kFaces = 0x3C, kMaterials = 0x44;
inline constexpr std::int32_t kHeader = 0xA8, kVertexBytes = 12, kFaceBytes = 32;
inline constexpr std::uint8_t kShapeKind = 8;
inline constexpr std::uint32_t kFaceFlags = 0x8000 | 0x0800;  // quad, double-sided
}  // namespace Quad

std::array<std::uint8_t, kBuiltinQuadBytes> build_quad() {
    std::array<std::uint8_t, kBuiltinQuadBytes> q{};
    std::uint8_t* p = q.data();
    p[Quad::kKind] = Quad::kShapeKind;
    put_le16(p + Quad::kVertexCount, 4);
    put_le16(p + Quad::kFaceCount, 1);
    put_le16(p + Quad::kMaterialCount, 1);
    // The blocks follow each other: vertices at 168, the face at 168 + 48 = 216, the material at
    // 248, the end at 280.
    const std::int32_t faces = Quad::kHeader + 4 * Quad::kVertexBytes;
    put_le32(p + Quad::kVertices, Quad::kHeader);
    put_le32(p + Quad::kFaces, static_cast<std::uint32_t>(faces));
    put_le32(p + Quad::kMaterials, static_cast<std::uint32_t>(faces + Quad::kFaceBytes));
    // A unit square in the x-z plane, corners counter-clockwise from the
    // lower left, its texture once across it.
    constexpr std::int16_t xs[4] = {-1, 1, 1, -1}, zs[4] = {-1, -1, 1, 1};
    constexpr std::uint8_t us[4] = {0, 255, 255, 0}, vs[4] = {255, 255, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // The bytes between x and z keep their zero fill, which puts the square in the plane y =
        // 0.
        std::uint8_t* v = p + Quad::kHeader + i * Quad::kVertexBytes;
        put_le16(v + 0, static_cast<std::uint16_t>(xs[i]));
        put_le16(v + 4, static_cast<std::uint16_t>(zs[i]));
        std::uint8_t* f = p + faces;
        put_le16(f + 2 * i, static_cast<std::uint32_t>(i));
        f[0x10 + 2 * i] = us[i];
        f[0x11 + 2 * i] = vs[i];
    }
    put_le32(p + faces + 0x0C, Quad::kFaceFlags);
    return q;
}

}  // namespace

const std::array<std::uint8_t, kBuiltinQuadBytes>& g3_builtin_quad() {
    static const std::array<std::uint8_t, kBuiltinQuadBytes> quad = build_quad();
    return quad;
}

void g3_init_render_tables(Memory& mem, Addr buffer) {
    const std::span<std::uint8_t> table =
        mem.bytes(buffer + DivisionTable::kOffset, static_cast<std::uint32_t>(WorkBuffer::kDivisionBytes));
    std::uint8_t* p = table.data();
    // The divisor is the outer loop, so p reaches entry (d, n) at d x 256 + n. Entry (3, 2) is
    // 131072 / 3 = 43690.
    for (std::uint32_t d = 0; d < DivisionTable::kDivisors; ++d)
        for (std::uint32_t n = 0; n < DivisionTable::kNumerators; ++n, p += 4) put_le32(p, DivisionTable::entry(d, n));
    (void)g3_builtin_quad();
}

}  // namespace orvane
