// The Film: the one movie record that the video opcodes fill and the movie
// player reads and updates, kept in the kernel's statics so that a saved
// game holds it as bytes. Positions into the ring, the sound buffers and a
// movie item are byte offsets from the start of their block, resolved at
// every use: a free anywhere in the arena may move the blocks between two
// steps of a movie.
#pragma once

#include "core/memory.h"

namespace orvane::Film {

inline constexpr Field<std::uint16_t> flmode{0};
inline constexpr Field<std::uint8_t> frame_flag{2};
inline constexpr Field<std::uint8_t> ring_state{3};  // 0 reading to the end, 1 cut frame waits, 2 behind it
inline constexpr Field<std::uint16_t> current{4};
inline constexpr Field<std::uint16_t> last{6};
inline constexpr Field<std::int16_t> flhx{8}, flhy{10};
inline constexpr Field<std::int16_t> place4{12}, place5{14};
// From memory: the movie item's program (its Handle record), and the data's
// offset in that program's block.
inline constexpr Field<Addr> item_program{16};
inline constexpr Field<std::uint32_t> data_start{20};
inline constexpr Field<std::uint32_t> read_pos{24};  // kNone: no read position
inline constexpr Field<std::uint32_t> player{28};
inline constexpr Field<std::uint32_t> buffer_size{32};
inline constexpr Field<std::uint32_t> ring_end{36};
inline constexpr Field<std::uint32_t> fill{40};
inline constexpr Field<std::uint32_t> data_end{44};
inline constexpr Field<std::uint32_t> cut{48};
inline constexpr Field<std::uint32_t> budget{52};
inline constexpr Field<std::uint32_t> first_read{56};
inline constexpr Field<std::uint16_t> status{60};
inline constexpr Field<std::int16_t> advance{62};
inline constexpr Field<std::int16_t> ticks{64};
inline constexpr Field<std::int16_t> flhandle{66};
inline constexpr Field<Addr> screen{68};
inline constexpr Field<Addr> block{72};  // the buffer's Handle record, 0 none
inline constexpr Field<std::int32_t> due{76};
inline constexpr Field<Addr> voice{80};
// The three sound buffers (current, next, spare) as offsets in the block.
inline constexpr Field<std::uint32_t> snd_current{84}, snd_next{88}, snd_spare{92};
inline constexpr Field<std::uint32_t> snd_write{96};
inline constexpr Field<std::uint8_t> sound_paced{100};
inline constexpr Field<std::uint8_t> batch{101}, batch_count{102};
inline constexpr Field<std::int32_t> result{104};
inline constexpr Field<std::uint32_t> last_budget{108};  // the last fill's budget, for the overlay
inline constexpr Field<std::uint32_t> buffered_kb{112};
inline constexpr Field<std::uint32_t> item_name{116};  // the first 4 bytes of the program's name, checked at use
inline constexpr Field<std::uint32_t> item_name2{120};
inline constexpr std::int32_t kName = 128;       // 256 bytes
inline constexpr std::int32_t kExtension = 384;  // 8 bytes
inline constexpr std::uint32_t kSize = 392;
static_assert(field_fits(item_name2, 0, kName));

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

inline constexpr std::uint16_t TINT = 0x01, PART_256 = 0x02, WORK_SCREEN = 0x04, FM_BLACK = 0x08, READ_ALL = 0x10,
                               READ_MIN = 0x20, FM_ESC = 0x40, TRACKS = 0xFF00;

inline constexpr std::uint16_t STATUS_SHOWN = 0, STATUS_END = 4;
inline constexpr std::int32_t RESULT_UNKNOWN = -1, RESULT_END = 1, RESULT_ABORTED = 2;

}  // namespace orvane::Film
