// The kernel's file bridges: one current file, failures reported as kernel
// errors, and the packed data-file format recognised at open.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernel/kernel.h"

namespace orvane {

// file_open option bits
inline constexpr std::uint32_t FO_CREATE_MISSING = 0x100, FO_REPLACE = 0x200, FO_APPEND = 0x400,
                               FO_PACKED_CHECK = 0x800;

// Names are host strings here; the opcodes read them out of the address
// space first. Results follow the host's: a handle or -1, a count or -1.
std::int16_t file_open(Kernel& k, std::string_view name, std::uint32_t options);
bool file_exists(Kernel& k, std::string_view name, std::uint8_t access);
std::int16_t file_create(Kernel& k, std::string_view name);
bool file_delete(Kernel& k, std::string_view name);
std::int32_t file_read(Kernel& k, std::int16_t handle, Addr dst, std::uint32_t count);
std::int32_t file_read_current(Kernel& k, Addr dst, std::uint32_t count);
std::int32_t file_write(Kernel& k, Addr src, std::uint32_t count);
std::int32_t file_write_chunked(Kernel& k, Addr src, std::uint32_t count);
void file_seek(Kernel& k, std::int16_t handle, std::uint32_t position);
std::uint32_t file_size(Kernel& k, std::int16_t handle);
std::uint32_t file_size_current(Kernel& k);
// The bytes from the current file's position to its end, the position kept;
// -1 when the host cannot tell.
std::int64_t file_rest_current(Kernel& k);
bool file_close(Kernel& k, std::int16_t handle);
void file_close_current(Kernel& k);

// Decodes `count` bytes of the current (packed) file to dst; false after a
// reported error 13 "read".
bool res_unpack(Kernel& k, Addr dst, std::uint32_t count);
void res_unpack_interleave(Kernel& k, Addr buf, std::uint32_t count);

// Restarts the frame-rate meter's warm-up (every file close does).
void vm_frame_meter_reset(Kernel& k);

}  // namespace orvane
