#include "kernel/file.h"
#include "kernel/console.h"
#include "kernel/expr.h"
#include "kernel/var.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane {

namespace {

// The host's DosFunction codes.
constexpr std::uint8_t kCreate = 0x3C, kOpen = 0x3D, kClose = 0x3E, kRead = 0x3F, kWrite = 0x40, kDelete = 0x41,
                       kSeek = 0x42;
constexpr std::uint8_t kFromStart = 0, kFromCurrent = 1, kFromEnd = 2;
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

std::int64_t file_rest_current(Kernel& k) {
    const std::int16_t h = k.file_current;
    const auto at = static_cast<std::uint32_t>(dos(k, kSeek, kFromCurrent, h, 0, 0));
    if (at == 0xFFFFFFFFu) return -1;
    const auto end = static_cast<std::uint32_t>(dos(k, kSeek, kFromEnd, h, 0, 0));
    file_seek(k, h, at);
    if (end == 0xFFFFFFFFu) return -1;
    return end > at ? end - at : 0;
}

bool file_close(Kernel& k, std::int16_t handle) {
    vm_frame_meter_reset(k);
    if (dos(k, kClose, 0, handle, 0, 0) != 0) return true;
    con_report_error(k, KernelError::Close);
    return false;
}

void file_close_current(Kernel& k) {
    if (k.file_current >= 0) file_close(k, k.file_current);
}

// --- the data-file opcodes ---------------------------------------------------

namespace {

// An array's element type, the descriptor's low flag bits, and how its
// elements look in a data file: 16- and 32-bit words big-endian, long values
// as little-endian integers.
enum class Elem : std::uint8_t { Bytes, Word16, Long, Word32 };
constexpr std::int32_t kDescFlags = -2;

Elem elem_type(std::uint8_t flags) {
    switch (flags & 0x0F) {
        case 2: return Elem::Word16;
        case 3: return Elem::Long;
        case 4: return Elem::Word32;
        default: return Elem::Bytes;
    }
}

constexpr std::uint32_t elem_width(Elem e) { return e == Elem::Bytes ? 1 : e == Elem::Word16 ? 2 : 4; }

// Turns the whole elements of [a, a + n) between memory and file form; a
// remainder of a partial element stays as it is.
void convert(Memory& m, Elem e, Addr a, std::uint32_t n, bool to_file) {
    const std::uint32_t w = elem_width(e);
    if (w == 1) return;
    std::uint8_t* p = m.bytes(a, n).data();
    for (std::uint32_t i = 0; i + w <= n; i += w, p += w) {
        switch (e) {
            case Elem::Word16: std::swap(p[0], p[1]); break;
            case Elem::Word32:
                std::swap(p[0], p[3]);
                std::swap(p[1], p[2]);
                break;
            case Elem::Long: {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                v = to_file ? v >> 6 : static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 6);
                std::memcpy(p, &v, 4);
                break;
            }
            case Elem::Bytes: break;
        }
    }
}

// A byte count that runs past the storage is cut at its end, with a report.
std::uint32_t fit_count(Kernel& k, Addr data, Addr end, std::uint32_t n) {
    const std::uint32_t room = end > data ? end - data : 0;
    if (n <= room) return n;
    con_report_error(k, KernelError::IndexTooBig);
    return room;
}

// Reads n bytes of the current file to dst, through the unpacker when the
// last open found a packed file.
void read_data(Kernel& k, Addr dst, std::uint32_t n) {
    if (n == 0) return;
    if (k.file_packed == 0) {
        file_read_current(k, dst, n);
        return;
    }
    if (res_unpack(k, dst, n) && k.file_interleave) res_unpack_interleave(k, dst, n);
}

// Writes n bytes in file form. A converted array goes out through a copy
// in the save buffer, piece by piece: the array itself never changes, so a
// long array keeps its fractions and an Esc in a write report leaves it whole.
void write_data(Kernel& k, Elem e, Addr src, std::uint32_t n) {
    if (e == Elem::Bytes) {
        file_write_chunked(k, src, n);
        return;
    }
    static_assert(CoreBlock::kSave % 4 == 0);
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t piece = std::min(n - done, CoreBlock::kSave);
        k.mem.copy(k.core.save, src + done, piece);
        convert(k.mem, e, k.core.save, piece, true);
        if (file_write(k, k.core.save, piece) == -1) return;
        done += piece;
    }
}

// Inline text of the stream up to its terminator, which is consumed; text
// that runs past the program ends the turn there.
std::string inline_text(Kernel& k, bool* ended = nullptr) {
    std::string s;
    while (vm_code_fits(k, 1)) {
        const std::uint8_t c = vm_ub(k);
        if (c == 0) {
            if (ended != nullptr) *ended = true;
            break;
        }
        s.push_back(static_cast<char>(c));
    }
    return s;
}

std::string string_operand(Kernel& k) {
    expr_eval_string(k);
    return expr_string(k, k.str_a);
}

// The array operand of the read and write opcodes, with its storage; data 0
// when there is none (reported).
struct ArrayOperand {
    ArrayStorage at;
    Elem elem = Elem::Bytes;
};
ArrayOperand array_operand(Kernel& k) {
    Addr ctx = 0;
    const Addr var = var_array_operand(k, &ctx);
    if (var == 0) return {};
    const ArrayStorage s = expr_array_storage(k, ctx, var);
    if (s.var == 0 || s.data == 0) return {};
    return {s, elem_type(k.mem.u8(s.var + kDescFlags))};
}

// The raw byte opcodes' variable: the running entity's, up to the end of its variables.
ArrayStorage byte_operand(Kernel& k) {
    const Addr ctx = vm_ctx(k), var = ctx + vm_w(k);
    return {var, var, var_area_end(k, ctx)};
}

}  // namespace

void file_op_open(Kernel& k) {
    std::string name;
    std::uint32_t mode;
    if (k.mem.u8(k.pc) == 0xFF) {
        ++k.pc;
        name = string_operand(k);
        mode = static_cast<std::uint32_t>(expr_eval_int(k));
    } else {
        name = inline_text(k);
        if (!vm_code_fits(k, 2)) return;
        mode = vm_w(k);
    }
    file_open(k, name, mode);
}

void file_op_close(Kernel& k) { file_close_current(k); }

void file_op_create(Kernel& k) {
    ++k.pc;
    const std::string name = string_operand(k);
    expr_eval_int(k);  // the attributes: the host's files have none
    if (file_create(k, name) >= 0) file_close_current(k);
}

void file_op_delete(Kernel& k) {
    ++k.pc;
    file_delete(k, string_operand(k));
}

void file_op_read_int(Kernel& k) {
    // A failed read leaves the scratch word as it was: the variable gets that.
    file_read_current(k, k.core.save, 4);
    var_store_int(k, static_cast<std::int32_t>(k.mem.u32be(k.core.save)));
}

void file_op_write_int(Kernel& k) {
    k.mem.put32be(k.core.save, static_cast<std::uint32_t>(expr_eval_int(k)));
    file_write(k, k.core.save, 4);
}

void file_op_write_text(Kernel& k) {
    const Addr start = k.pc;
    bool ended = false;
    const std::string text = inline_text(k, &ended);
    // The terminator goes out too; text cut off by the program's end does not.
    if (ended) file_write(k, start, static_cast<std::uint32_t>(text.size()) + 1);
}

void file_op_read_var(Kernel& k) {
    const ArrayOperand a = array_operand(k);
    const std::uint32_t n = vm_d(k);
    if (a.at.data == 0) return;
    const std::uint32_t cut = fit_count(k, a.at.data, a.at.end, n);
    read_data(k, a.at.data, cut);
    convert(k.mem, a.elem, a.at.data, cut, false);
}

void file_op_write_var(Kernel& k) {
    const ArrayOperand a = array_operand(k);
    const std::uint32_t n = vm_d(k);
    if (a.at.data == 0) return;
    write_data(k, a.elem, a.at.data, fit_count(k, a.at.data, a.at.end, n));
}

void file_op_read_bytes(Kernel& k) {
    const ArrayStorage v = byte_operand(k);
    const std::int32_t n = expr_eval_int(k);
    if (n <= 0) return;
    read_data(k, v.data, fit_count(k, v.data, v.end, static_cast<std::uint32_t>(n)));
}

void file_op_write_bytes(Kernel& k) {
    const ArrayStorage v = byte_operand(k);
    const std::int32_t n = expr_eval_int(k);
    if (n <= 0) return;
    write_data(k, Elem::Bytes, v.data, fit_count(k, v.data, v.end, static_cast<std::uint32_t>(n)));
}

}  // namespace orvane
