#include "kernel/file.h"
#include "kernel/console.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane {

namespace {

// The host's DosFunction codes.
constexpr std::uint8_t kCreate = 0x3C, kOpen = 0x3D, kClose = 0x3E, kRead = 0x3F, kWrite = 0x40, kDelete = 0x41,
                       kSeek = 0x42;
constexpr std::uint8_t kFromStart = 0, kFromEnd = 2;
constexpr std::uint8_t kReadOnly = 0, kReadWrite = 2;

constexpr std::uint32_t kWritePiece = 64000;
constexpr std::uint32_t kHeaderRead = 12;
constexpr std::uint8_t kPackedFlag = 0xA0;

// The host takes names (and the packed header) at kernel addresses. They go
// behind the 10,000 bytes of the unpack buffer that the packed-stream reads
// use; nothing is kept there from one bridge call to the next.
constexpr std::uint32_t kScratch = 10000, kScratchSize = CoreBlock::kUnpack - kScratch;
constexpr std::uint32_t kMaxName = 260;
static_assert(kMaxName <= kScratchSize && kHeaderRead <= kScratchSize);

Addr scratch(const Kernel& k) { return k.core.unpack + kScratch; }

// A name too long for the host is passed as the empty name, which it refuses.
Addr put_name(Kernel& k, std::string_view name) {
    const Addr a = scratch(k);
    const std::size_t end = name.find('\0');
    if (end != std::string_view::npos) name = name.substr(0, end);
    if (name.size() >= kMaxName) name = {};
    k.mem.write(a, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    k.mem.put8(a + static_cast<Addr>(name.size()), 0);
    return a;
}

std::int32_t dos(Kernel& k, std::uint8_t code, std::uint8_t mode, std::int32_t handle, std::uint32_t count,
                 std::uint32_t ptr) {
    return k.host.files->dos(k.mem, code, mode, handle, count, ptr);
}

// The kernel's handle word is 16 bits; the host's handles fit it.
std::int16_t handle_word(std::int32_t h) { return static_cast<std::int16_t>(h < 0 ? -1 : h); }

void packed_check(Kernel& k) {
    const Addr hdr = scratch(k);
    k.mem.fill(hdr, 0, kHeaderRead);
    // A file shorter than the header cannot be packed, whatever it starts with.
    if (file_read_current(k, hdr, kHeaderRead) == static_cast<std::int32_t>(kHeaderRead)) {
        std::array<std::uint8_t, 4> magic;
        k.mem.read(hdr, magic);
        const bool pb = std::memcmp(magic.data(), "PB60", 4) == 0, pw = std::memcmp(magic.data(), "PW60", 4) == 0;
        if (pb || pw) {
            k.file_packed = kPackedFlag;
            k.file_interleave = pw ? 1 : 0;
            k.file_unpacked_size = k.mem.u32be(hdr + 4);
            return;
        }
    }
    file_seek(k, k.file_current, 0);
}

}  // namespace

std::int16_t file_open(Kernel& k, std::string_view name, std::uint32_t options) {
    k.file_packed = 0;
    k.file_name = std::string(name);
    std::uint8_t access = kReadOnly;
    if ((options & FO_CREATE_MISSING) && !file_exists(k, name, kReadWrite)) return file_create(k, name);
    if (options & FO_REPLACE) {
        access = kReadWrite;
        if (file_exists(k, name, access)) return file_create(k, name);
    }
    if (options & 3) access = kReadWrite;
    k.file_current = handle_word(dos(k, kOpen, access, 0, 0, put_name(k, name)));
    if (k.file_current < 0) {
        con_report_error(k, KernelError::Open);
        return k.file_current;
    }
    if (options & FO_PACKED_CHECK) packed_check(k);
    if (options & FO_APPEND) dos(k, kSeek, kFromEnd, k.file_current, 0, 0);
    return k.file_current;
}

bool file_exists(Kernel& k, std::string_view name, std::uint8_t access) {
    const std::int32_t h = dos(k, kOpen, access, 0, 0, put_name(k, name));
    if (h < 0) return false;
    dos(k, kClose, 0, h, 0, 0);
    return true;
}

std::int16_t file_create(Kernel& k, std::string_view name) {
    k.file_current = handle_word(dos(k, kCreate, 0, 0, 0, put_name(k, name)));
    if (k.file_current < 0) con_report_error(k, KernelError::Create);
    return k.file_current;
}

bool file_delete(Kernel& k, std::string_view name) {
    if (dos(k, kDelete, 0, 0, 0, put_name(k, name)) == 1) return true;
    con_report_error(k, KernelError::Del);
    return false;
}

std::int32_t file_read(Kernel& k, std::int16_t handle, Addr dst, std::uint32_t count) {
    const std::int32_t r = dos(k, kRead, 0, handle, count, dst);
    if (r == -1) con_report_error(k, KernelError::Read);
    return r;
}

std::int32_t file_read_current(Kernel& k, Addr dst, std::uint32_t count) {
    return file_read(k, k.file_current, dst, count);
}

std::int32_t file_write(Kernel& k, Addr src, std::uint32_t count) {
    const std::int32_t r = dos(k, kWrite, 0, k.file_current, count, src);
    if (r == -1) con_report_error(k, KernelError::Write);
    return r;
}

std::int32_t file_write_chunked(Kernel& k, Addr src, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t n = std::min(count - done, kWritePiece);
        // The first failing piece ends the write: the rest would only fail
        // again, each with a report of its own.
        if (file_write(k, src + done, n) == -1) return -1;
        done += n;
    }
    return static_cast<std::int32_t>(done);
}

void file_seek(Kernel& k, std::int16_t handle, std::uint32_t position) {
    dos(k, kSeek, kFromStart, handle, position >> 16, position & 0xFFFF);
}

std::uint32_t file_size(Kernel& k, std::int16_t handle) {
    const auto size = static_cast<std::uint32_t>(dos(k, kSeek, kFromEnd, handle, 0, 0));
    dos(k, kSeek, kFromStart, handle, 0, 0);
    return size;
}

std::uint32_t file_size_current(Kernel& k) { return file_size(k, k.file_current); }

bool file_close(Kernel& k, std::int16_t handle) {
    vm_frame_meter_reset(k);
    if (dos(k, kClose, 0, handle, 0, 0) != 0) return true;
    con_report_error(k, KernelError::Close);
    return false;
}

void file_close_current(Kernel& k) {
    if (k.file_current >= 0) file_close(k, k.file_current);
}

}  // namespace orvane
