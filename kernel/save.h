// The game-state file: a header and tagged blocks chosen by the save's
// flags. Every number is little-endian; memory records go in as raw images
// with the addresses they held, and the load moves each pointer by how far
// what it points into has moved.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/kernel.h"

namespace orvane::SaveFile {

// The header: magic "VEXA", the bytes that follow (8), the flags, the version.
inline constexpr std::uint32_t kHeaderSize = 16, kHeaderBytes = 8, kVersion = 0x2B5A;
inline constexpr std::uint32_t H_MAGIC = 0, H_BYTES = 4, H_FLAGS = 8, H_VERSION = 12;
static_assert(H_VERSION + 4 == kHeaderSize && kHeaderSize - 8 == kHeaderBytes);

// Flags: which blocks a save writes and a load takes.
inline constexpr std::uint32_t F_PROG = 0x01, F_ENTI = 0x02, F_PALE = 0x04, F_SHAD = 0x08, F_MAIN = 0x10,
                               F_VIDE = 0x20, F_SYST = 0x40;

// A block header: tag and size.
inline constexpr std::uint32_t kBlockHeader = 8, B_TAG = 0, B_SIZE = 4;

// SYST.
inline constexpr std::uint32_t S_MAIN_CTX = 0, S_TICKS = 4, S_PERIOD = 8, S_FRAME_TICKS = 9, S_SCENES = 12,
                               S_DISPLAY_LIST = 16, S_OBJ_IDS = 18, S_EMPTY_HIER = 22, S_MOUSE_X = 26,
                               S_MOUSE_Y = 28, S_MOUSE_B = 30, S_FONTS = 32;
inline constexpr std::uint32_t kSystSize = 672;
static_assert(S_FONTS + 16 * 40 == kSystSize);

// PROG and ENTI records; a first dword of 0 ends the block.
inline constexpr std::uint32_t kRecord = 16;
inline constexpr std::uint32_t R_NAME = 0, R_MARK = 0, R_SIZE = 4, R_HANDLE = 8, R_HANDLE_BYTES = 12, R_TYPE = 13;
inline constexpr std::uint32_t kRawMark = 0xFFFFFFFF, kHandleImage = 32;
inline constexpr std::uint32_t E_NAME = 0, E_SIZE = 8, E_ZERO = 12;
static_assert(R_HANDLE_BYTES + 4 == kRecord && E_ZERO + 4 == kRecord);

// PALE: four palettes, the tint table and the view palette item's first bytes.
inline constexpr std::uint32_t kPalette = 768, kTint = 1536, kViewPalette = 768;
inline constexpr std::uint32_t kPaleSize = 4 * kPalette + kTint + kViewPalette;
static_assert(kPaleSize == 5376);

// VIDE.
inline constexpr std::uint32_t V_MODE = 0, V_WIDTH = 4, V_HEIGHT = 6, V_SCREENS = 8, V_SCALE = 24;
inline constexpr std::uint32_t kVideSize = 30;
static_assert(V_SCALE + 6 == kVideSize);

// SHAD and SHAV: tag, data size plus 4, the Screen's offset in main's variables.
inline constexpr std::uint32_t kShadeHeader = 12, kShavData = 44;
inline constexpr std::int32_t kShavAt = 0xA4;  // the Screen's colour-table fields

}  // namespace orvane::SaveFile

namespace orvane {

// escape 26, 27: E(int) flags; the current file.
void save_op_save(Kernel& k);
void save_op_load(Kernel& k);
// Escape 27's body, shared with the software build's twin: false hands the
// restored fog palette, viewport and colour scales to no renderer.
void save_load(Kernel& k, bool renderer);

// Exchanges two Handle records: r1, just allocated, takes the place of r2,
// the free record at the offset it should have; lists and the free chain follow.
void save_swap_handles(Kernel& k, Addr r1, Addr r2);
// The same with r2's predecessor in the free chain known (0: r2 is its first).
void save_swap_records(Kernel& k, Addr r1, Addr r2, Addr before);
// The free chain's predecessors, kept while a load gives many records their
// old offsets, so that each swap need not walk the chain.
class FreeHints {
public:
    explicit FreeHints(Kernel& k);
    void swap(Kernel& k, Addr r1, Addr r2);

private:
    std::optional<std::uint32_t> index(const Kernel& k, Addr r) const;
    std::vector<Addr> before_;  // by record index
};
// Every restored entity with a message handler, but main and the halted,
// handles message 7 at once.
void save_signal_restored(Kernel& k);

}  // namespace orvane
