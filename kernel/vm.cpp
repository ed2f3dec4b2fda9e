// The byte-code machine: the kernel's entries and start-up, the fetch loop
// with flow control and the statements of script control, the frame loop
// that gives every entity its turn, the timer tick and the frame meters.
#include "kernel/vm.h"

#include <array>
#include <cfenv>
#include <climits>
#include <cstdio>
#include <string>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/fast_path.h"
#include "kernel/obj.h"
#include "kernel/opcodes.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/screen.h"
#include "kernel/var.h"
#include "engine/sprite.h"
#include "sound/mixer.h"
#include "sound/sound_obj.h"

namespace orvane {

// --- the kernel's entries and start-up -----------------------------------

void init_n(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    // Invalid operation, denormal, divide-by-zero and overflow stay masked:
    // the host's floating point must never trap.
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__GLIBC__)
    fedisableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
#endif
}

int run_n(Kernel& k, Addr block, std::uint32_t size, Addr logical_pixels, std::uint32_t run_mode,
          std::uint32_t pitch) {
    try {
        vm_run(k, block, size, logical_pixels, run_mode, pitch);
    } catch (const VmAbort&) {
    } catch (const MemFault& f) {
        k.faulted = true;
        k.last_fault = f;
        k.host.log->log(f.describe());
    }
    return 0;
}

void vm_abort(Kernel&) { throw VmAbort{}; }

void vm_run(Kernel& k, Addr block, std::uint32_t size, Addr logical_pixels, std::uint32_t run_mode,
            std::uint32_t pitch) {
    k.str_a = k.statics.strings;
    k.str_b = k.statics.strings + 256;
    k.str_c = k.statics.strings + 512;
    k.vstack = k.statics.value_stack;
    k.vsp = 0;
    k.frame_meter_index = 0;
    vm_core_start(k, block, size, logical_pixels, run_mode, pitch);
    scr_dirty_init(k);
    snd_reset_voices(k);
    vm_profiler_reset(k);
    if (k.load_main) {
        k.load_main(k);
    } else {
        res_load_main(k);
        // Without "main" there is no entity to run and no arena to walk: leave
        // as the main entity's death would.
        if (k.main_ctx == 0) vm_abort(k);
    }
    k.music_on = 1;
    k.effects_on = 1;
    if (k.frame_loop) k.frame_loop(k);
    else
        for (;;) vm_frame(k);
    vm_abort(k);
}

void vm_core_start(Kernel& k, Addr block, std::uint32_t size, Addr logical_pixels, std::uint32_t run_mode,
                   std::uint32_t pitch) {
    k.logical.pixels = logical_pixels;

    CoreBlock& c = k.core;
    c.unpack = block;
    c.save = c.unpack + CoreBlock::kUnpack;
    c.sound = c.save + CoreBlock::kSave;
    c.pointer_image = c.sound + CoreBlock::kSound;
    c.arena_start = c.pointer_image + CoreBlock::kPointer;
    c.arena_end = block + size;

    // Only the low byte and bit 8 mean anything to the kernel.
    const std::uint8_t flip = (run_mode >> 8) & 1;
    std::uint16_t w, h;
    if ((run_mode & 0xFF) == 1) {
        k.hires = 1;
        k.lores = 0;
        k.page_flip = flip;
        w = 640;
        h = 480;
    } else {
        k.hires = 0;
        k.lores = 1;
        k.page_flip = 0;
        w = 320;
        h = 200;
    }
    k.page_flip_copy = flip;
    k.logical.width = k.physical.width = w;
    k.logical.height = k.physical.height = h;
    k.logical.pitch = pitch;

    k.lores_flip_switch = 1;
    k.prog_ext = 'i';

    k.logical.x1 = 0;
    k.logical.y1 = 0;
    k.logical.x2 = static_cast<std::int16_t>(w - 1);
    k.logical.y2 = static_cast<std::int16_t>(h - 1);
    k.copy_rect = {0, 0, k.logical.x2, k.logical.y2};

    k.target.pixels = k.logical.pixels;
    k.target.width = w;
    k.target.height = h;

    snd_init(k);

    k.pointer_extent_x = 31;
    k.pointer_extent_y = 31;
    k.pointer_save_pos = k.statics.pointer_save;

    key_queue_reset(k);
    vm_calibrate_speed(k);

    k.cd_rate = 307200u << ((k.theconfig >> 6) & 3);
    k.tick_rate = 60;
}

void vm_calibrate_speed(Kernel& k) {
    // Align with a tick edge first, so that 16 whole ticks are measured.
    k.frame_ticks.store(0);
    while (k.frame_ticks.load() == 0) k.host.timer->spin();
    k.frame_ticks.store(0);

    volatile std::int32_t word = 0;
    volatile std::int32_t a = 246912, d = 5234567;
    std::uint32_t count = 0;
    while (k.frame_ticks.load() < 16) {
        word = word + 0;
        const std::int64_t p = static_cast<std::int64_t>(a) * a;
        const std::int64_t q = p / d;
        word = static_cast<std::int32_t>(q);
        if (count != INT32_MAX) ++count;
        k.host.timer->spin();
    }
    k.speed_index = vm_speed_index(count);
}

std::uint16_t vm_speed_index(std::uint32_t steps) {
    // The quotient is saturated, not cut to 16 bits: a fast machine must
    // not look like a slow one.
    const std::uint32_t index = steps / 3512;
    return static_cast<std::uint16_t>(index > 0xFFFF ? 0xFFFF : index);
}

std::uint32_t vm_cpu_speed(const Kernel& k) { return k.speed_index; }
std::uint32_t vm_get_config(const Kernel& k) { return k.theconfig; }
std::uint32_t vm_const_100(const Kernel&) { return 100; }


// --- the fetch loop --------------------------------------------------------

namespace {

// Finds the loaded program whose image holds the program counter (after a
// far call or a return into another program).
bool locate_code(Kernel& k) {
    Memory& m = k.mem;
    return mem_for_each(k, Handle::RES_HEAD, [&](Addr r) {
               if (m.get(r, Handle::type) != Handle::T_PROGRAM) return false;
               const Addr b = mem_block(k, r);
               const std::uint32_t size = m.get(b, Program::image_size);
               if (k.pc - b >= size) return false;
               k.code_base = b;
               k.code_size = size;
               return true;
           }) != 0;
}

}  // namespace

namespace {

// The host's opcode budget, kept in a register while the fetch loop runs and
// written back however the loop is left.
struct Countdown {
    Kernel& k;
    std::uint64_t left;
    ~Countdown() { k.op_budget = left; }
    ORVANE_INLINE void step() {
        // One step per opcode, tested only when it runs out.
        if (left-- == 0) [[unlikely]] spent();
    }
    [[noreturn, gnu::cold, gnu::noinline]] void spent() {
        left = 0;
        k.op_budget_spent = true;
        vm_abort(k);
    }
};

// The general path of one statement at k.pc: the image check, then the
// routine of its opcode.
[[gnu::noinline]] void slow_statement(Kernel& k, Countdown& budget, const OpEntry* ops) {
    // A counter outside every program would run whatever bytes lie there:
    // the turn ends with a report instead.
    if (k.pc - k.code_base >= k.code_size && !locate_code(k)) {
        char line[80];
        std::snprintf(line, sizeof line, "program counter 0x%08X outside its program", static_cast<unsigned>(k.pc));
        k.host.log->log(line);
        k.yield = true;
        return;
    }
    const std::uint8_t op = k.mem.u8(k.pc++);
    budget.step();
    ops[op].fn(k);
}

// The views of the running image and of the contexts, taken again after
// every general statement: it may have moved memory or entered another
// program. An image the space does not hold whole gets no view: its
// statements take the general path, which reports.
FastViews statement_views(Kernel& k, const MemView& block) {
    FastViews f;
    f.cache = k.expr_cache.get();
    fast_context(block, k.main_ctx, f.main, f.main_room);
    fast_context(block, k.cur_entity != 0 ? vm_ctx(k) : 0, f.ctx, f.ctx_room);
    if (k.code_size != 0) {
        const MemView r = k.mem.view_of(k.code_base, k.code_size);
        if (r.data != nullptr) {
            f.code = r.at(k.code_base);
            f.code_size = k.code_size;
        }
    }
    return f;
}

// A relative offset of 1, 2 or 3 bytes (the low word, then a signed high
// byte) at p.
ORVANE_INLINE std::int32_t rel_at(const std::uint8_t* p, unsigned width) {
    if (width == 1) return static_cast<std::int8_t>(p[0]);
    if (width == 2) return static_cast<std::int16_t>(le16(p));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int8_t>(p[2])) << 16 | le16(p));
}

// The statements that the fast path runs itself, by handler, from the code
// map's fast column (loops and jumps by the width of their offset); the
// others go to their routines.
enum FastOp : std::uint8_t { kOut, kLet, kAdd, kSub, kTest, kLoop1, kLoop2, kLoop3, kJump1, kJump2, kJump3, kCond };
constexpr std::array<std::uint8_t, 256> kFastClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        const FastStmtColumn f = kFastMain[c];
        switch (f.kind) {
            case FastStmt::none: break;
            case FastStmt::let: t[c] = kLet; break;
            case FastStmt::add: t[c] = kAdd; break;
            case FastStmt::subtract: t[c] = kSub; break;
            case FastStmt::test: t[c] = kTest; break;
            case FastStmt::loop: t[c] = static_cast<std::uint8_t>(kLoop1 + f.width - 1); break;
            case FastStmt::jump: t[c] = static_cast<std::uint8_t>(kJump1 + f.width - 1); break;
            case FastStmt::if_false:
            case FastStmt::if_true:
            case FastStmt::if_equal:
            case FastStmt::if_different: t[c] = kCond; break;
        }
    }
    return t;
}();

// The opcodes worth taking the views for: the fast path also runs the jumps
// that follow them, but a jump alone (the usual statement after a yield) is
// as quick through its routine.
constexpr std::array<bool, 256> kFastOps = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = kFastClass[c] != kOut && kFastClass[c] < kJump1;
    return t;
}();

// The conditional jumps, as the map lays them out: false, true, equal and
// different, each with an offset of 1, 2 and 3 bytes, so that the handler
// takes kind and width from the code itself.
constexpr int kFirstCond = op::jump_if_false_rel8;
static_assert([] {
    for (unsigned i = 0; i < 12; ++i) {
        const FastStmtColumn c = kFastMain[static_cast<unsigned>(kFirstCond) + i];
        if (static_cast<unsigned>(c.kind) != static_cast<unsigned>(FastStmt::if_false) + i / 3 || c.width != i % 3 + 1)
            return false;
    }
    return true;
}());

// The fixed shapes below read a byte constant and a local long in place.
static_assert(kFastExpr[xc::const_byte].kind == FastCode::constant && kFastExpr[xc::const_byte].width == 1);
static_assert(kFastExpr[xc::load_local_long].kind == FastCode::local && kFastExpr[xc::load_local_long].width == 4);
static_assert(kFastDest[dst::local_long].kind == FastCode::local && kFastDest[dst::local_long].width == 4);

// The register-like state of the fast statements. It lives in locals while
// they run one after another (no store through a variable's bytes can reach
// it) and goes back to the kernel when the general path takes over.
struct FastState {
    std::int32_t acc, left, var_result;
    // 3 for each let, add and subtract (which reset the value stack and
    // exchange string accumulators A and C), 2 for each test (which resets
    // the stack): one register for both.
    std::uint64_t marks;
};

// let, add or subtract: the expression from p + 1, then its destination.
template <std::uint8_t code>
ORVANE_INLINE bool fast_assign(const FastViews& f, std::uint32_t& off, FastState& s) {
    std::uint32_t o = off + 1;
    std::int32_t a = s.acc, l = s.acc, res;
    bool cold = false;
    if (!expr_fast_code<false>(f, o, a, l, cold)) return false;
    if constexpr (code == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    // An inline expression leaves o within 4 bytes of off; a compound may
    // have gone anywhere.
    constexpr bool add = code != op::let;
    if (!(cold ? var_fast_put(f, o, add, a, res) : var_fast_put<false>(f, o, add, a, res))) return false;
    s.marks += 3;
    s.left = l;
    s.var_result = res;
    s.acc = a;
    off = o;
    return true;
}

// A local long whose offset is at p: its bytes, or null when the running
// entity's view does not hold it. `room` is the view's room less the long's
// 4 bytes (negative: no long fits), so that the test is one compare.
ORVANE_INLINE std::uint8_t* local_long(const FastViews& f, std::int64_t room, const std::uint8_t* p) {
    const std::uint32_t w = le16(p);
    return w > room ? nullptr : f.ctx + w;
}

// let, add or subtract in its commonest shapes, read at fixed places: a
// small constant (kConst) or a local long into a local long of the running
// entity. The same results as fast_assign, which takes every other shape and
// a variable the views do not hold.
template <std::uint8_t code, bool kConst>
ORVANE_INLINE bool fast_assign_long(const FastViews& f, std::int64_t room, const std::uint8_t* p, std::uint32_t& off,
                                    FastState& s) {
    constexpr std::uint32_t n = kConst ? 2 : 3;  // the expression's bytes
    if (p[1 + n] != dst::local_long) return false;
    std::int32_t a;
    if constexpr (kConst) {
        a = sv_from_int(static_cast<std::int8_t>(p[2]));
    } else {
        const std::uint8_t* v = local_long(f, room, p + 2);
        if (v == nullptr) return false;
        a = static_cast<std::int32_t>(le32(v));
    }
    if constexpr (code == op::subtract) a = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    std::uint8_t* q = local_long(f, room, p + 2 + n);
    if (q == nullptr) return false;
    const std::uint32_t x = code == op::let ? static_cast<std::uint32_t>(a) : le32(q) + static_cast<std::uint32_t>(a);
    put_le32(q, x);
    s.marks += 3;
    s.left = s.acc;
    s.var_result = static_cast<std::int32_t>(x);
    s.acc = a;
    off += 1 + n + 3;
    return true;
}

// What the fast statements start from and leave: reached through one
// pointer, so that the kernel and the budget hold no register while they run.
struct FastRun {
    Kernel& k;
    Countdown& budget;
    std::uint32_t off;
};

// Fast statements one after another from `off`, until one that the fast
// path does not run (or one near the end of the image, or the budget's last
// step, which are the general path's), left at `off` for the general path.
// Each handler either finishes its statement or declines having changed
// nothing; the dispatch is a computed goto, one jump per handler.
void run_fast(FastRun& run, const FastViews& views) {
    const FastViews f = views;
    // Inside this room the operands of the inline forms need no checks.
    if (f.code_size < kFastRoom) return;
    const std::uint32_t limit = f.code_size - kFastRoom;
    const std::int64_t room = std::int64_t{f.ctx_room} - 4;
    std::uint64_t left = run.budget.left;
    std::uint32_t off = run.off;
    FastState s{run.k.acc, run.k.left, run.k.var_result, 0};
    const std::uint8_t* p;
    // One handler address per opcode, so that the dispatch is one load.
#define FAST_L(c)                                                                                               \
    (kFastClass[c] == kLet     ? &&let                                                                          \
     : kFastClass[c] == kAdd   ? &&add                                                                          \
     : kFastClass[c] == kSub   ? &&sub                                                                          \
     : kFastClass[c] == kTest  ? &&test                                                                         \
     : kFastClass[c] == kLoop1 ? &&loop1                                                                        \
     : kFastClass[c] == kLoop2 ? &&loop2                                                                        \
     : kFastClass[c] == kLoop3 ? &&loop3                                                                        \
     : kFastClass[c] == kJump1 ? &&jump1                                                                        \
     : kFastClass[c] == kJump2 ? &&jump2                                                                        \
     : kFastClass[c] == kJump3 ? &&jump3                                                                        \
     : kFastClass[c] == kCond  ? &&cond                                                                         \
                               : &&decline)
    static void* const kLabels[256] = {ORVANE_TABLE256(FAST_L)};
#undef FAST_L
#define FAST_NEXT()                                  \
    do {                                             \
        if (off > limit || left == 0) goto out;      \
        p = f.code + off;                            \
        --left;                                      \
        goto* kLabels[p[0]];                         \
    } while (0)
#define FAST_DECLINE() goto decline
    FAST_NEXT();
    // let, add and subtract: the fixed shapes first, then any other.
#define FAST_ASSIGN(code)                                                                             \
    do {                                                                                              \
        if (p[1] == xc::const_byte ? fast_assign_long<code, true>(f, room, p, off, s)                 \
                                   : p[1] == xc::load_local_long && fast_assign_long<code, false>(f, room, p, off, s)) \
            FAST_NEXT();                                                                              \
        if (!fast_assign<code>(f, off, s)) FAST_DECLINE();                                            \
        FAST_NEXT();                                                                                  \
    } while (0)
let:
    FAST_ASSIGN(op::let);
add:
    FAST_ASSIGN(op::add);
sub:
    FAST_ASSIGN(op::subtract);
#undef FAST_ASSIGN
test: {
    std::uint32_t o = off + 1;
    std::int32_t a = s.acc, l = s.acc;
    bool cold = false;
    if (!expr_fast_code<false>(f, o, a, l, cold)) FAST_DECLINE();
    s.marks += 2;
    s.left = l;
    s.acc = a;
    off = o;
    FAST_NEXT();
}
    // The counted loop: V -= 1, jump while not 0. The offset counts from
    // its own end, before the destination.
#define FAST_LOOP(width)                                                                        \
    do {                                                                                        \
        const std::uint32_t after = off + 1 + (width);                                         \
        std::uint32_t o = after;                                                                \
        std::int32_t res;                                                                       \
        /* A local long counter, the common one, without the destination codes. */             \
        if (p[1 + (width)] == dst::local_long) {                                                \
            std::uint8_t* q = local_long(f, room, p + 2 + (width));                             \
            if (q == nullptr) FAST_DECLINE();                                                   \
            res = static_cast<std::int32_t>(le32(q) - 64);                                      \
            put_le32(q, static_cast<std::uint32_t>(res));                                       \
            o += 3;                                                                             \
        } else if (!var_fast_put<false>(f, o, true, -64, res)) {                                \
            FAST_DECLINE();                                                                     \
        }                                                                                       \
        s.acc = -64;                                                                            \
        s.var_result = res;                                                                     \
        off = res != 0 ? after + static_cast<std::uint32_t>(rel_at(p + 1, (width))) : o;        \
    } while (0)
loop1:
    FAST_LOOP(1);
    FAST_NEXT();
loop2:
    FAST_LOOP(2);
    FAST_NEXT();
loop3:
    FAST_LOOP(3);
    FAST_NEXT();
#undef FAST_LOOP
jump1:
    off += 2 + static_cast<std::uint32_t>(rel_at(p + 1, 1));
    FAST_NEXT();
jump2:
    off += 3 + static_cast<std::uint32_t>(rel_at(p + 1, 2));
    FAST_NEXT();
jump3:
    off += 4 + static_cast<std::uint32_t>(rel_at(p + 1, 3));
    FAST_NEXT();
cond: {  // conditional jumps: false, true, equal, different
    const unsigned width = (p[0] - kFirstCond) % 3 + 1;
    const unsigned kind = (p[0] - kFirstCond) / 3;
    const bool is_false = (s.acc & 0xFFFF) == 0, equal = (s.acc & 0xFFFF) == (s.left & 0xFFFF);
    const bool take = kind == 0 ? is_false : kind == 1 ? !is_false : kind == 2 ? equal : !equal;
    off += 1 + width;
    if (take) off += static_cast<std::uint32_t>(rel_at(p + 1, width));
    FAST_NEXT();
}
#undef FAST_NEXT
#undef FAST_DECLINE
decline:
    ++left;  // the general path counts the statement
out:
    Kernel& k = run.k;
    run.budget.left = left;
    run.off = off;
    k.acc = s.acc;
    k.left = s.left;
    k.var_result = s.var_result;
    if (s.marks != 0) k.vsp = 0;
    if (s.marks & 1) expr_swap(k.str_a, k.str_c);
}

void fast_loop(Kernel& k, Countdown& budget, const OpEntry* ops) {
    const MemView block = k.mem.hot_view();
    for (;;) {
        // The views are taken for a statement that the fast path may run.
        if (k.pc - k.code_base < k.code_size && kFastOps[k.mem.u8(k.pc)]) {
            const FastViews f = statement_views(k, block);
            FastRun run{k, budget, k.pc - k.code_base};
            run_fast(run, f);
            k.pc = k.code_base + run.off;
        }
        // Everything else, and what the views do not hold: the general path.
        slow_statement(k, budget, ops);
        if (k.yield) return;
    }
}

}  // namespace

Addr vm_fetch_loop(Kernel& k, Addr pc) {
    k.pc = pc;
    k.yield = false;
    k.code_size = 0;
    if (k.cur_entity != 0) {
        k.code_base = k.mem.get(vm_ctx(k), Entity::program);
        k.code_size = k.mem.get(k.code_base, Program::image_size);
    }
    Countdown budget{k, k.op_budget};
    const OpEntry* const ops = vm_main_ops(k);
    try {
        if (k.fast_paths) {
            fast_loop(k, budget, ops);
        } else {
            while (!k.yield) slow_statement(k, budget, ops);
        }
    } catch (const VmBreak&) {
        k.yield = true;
    }
    return k.pc;
}

void vm_break(Kernel& k, const char* why) {
    k.host.log->log(why);
    if (k.cur_entity != 0) {
        const Addr ctx = vm_ctx(k);
        ent_set_state(k.mem, ctx, Entity::FREEZE);
    }
    throw VmBreak{};
}

void vm_op_nop(Kernel&) {}

OpcodeTwins vm_opcode_twins(std::span<const OpcodeTwin> list) {
    OpcodeTwins t{list, kMainOps, kEscapeOps};
    for (const OpcodeTwin& twin : list) {
        if (twin.escape) t.escape.at(twin.code) = twin.entry;
        else t.main[twin.code] = twin.entry;
    }
    return t;
}

void vm_report_unbuilt(Kernel& k, unsigned table, unsigned code) {
    static constexpr unsigned base[] = {0, 256, 512};
    static constexpr const char* what[] = {"opcode", "escape opcode", "expression code"};
    std::uint8_t& seen = k.unbuilt_seen[base[table] + (code & 0xFF)];
    if (seen) return;
    seen = 1;
    char line[64];
    std::snprintf(line, sizeof line, "%s %02X has no effect in this version", what[table], code);
    k.host.log->log(line);
}

void vm_op_not_built(Kernel& k) { vm_report_unbuilt(k, 0, k.mem.u8(k.pc - 1)); }

bool vm_push(Kernel& k, Addr ctx, std::uint32_t v) {
    Memory& m = k.mem;
    const std::int32_t pos = m.get(ctx, Entity::stack_pos) - 4;
    if (pos < m.get(ctx, Entity::stack_limit)) {
        con_report_error(k, KernelError::StackOverflow);
        return false;
    }
    m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(pos));
    m.put32(ctx + static_cast<Addr>(pos), v);
    return true;
}

namespace {

// Runs one handler of the running entity from its start; false when the
// entity died during it.
bool run_handler(Kernel& k, Field<std::int32_t> which) {
    Memory& m = k.mem;
    Addr ctx = vm_ctx(k);
    const Addr code = Program::resolve(m, m.get(ctx, Entity::program), which);
    k.handler_base = m.get(ctx, Entity::stack_pos);
    // One reserved slot, never written: the handler's own level, at which a
    // return ends it.
    k.handler_level = static_cast<std::int16_t>(k.handler_base - 4);
    m.set(ctx, Entity::stack_pos, k.handler_level);
    vm_fetch_loop(k, code);
    if (k.turn_ended) return false;
    ctx = vm_ctx(k);
    m.set(ctx, Entity::stack_pos, k.handler_base);
    return true;
}

// The turn of the entity whose record is k.cur_entity.
void run_turn(Kernel& k) {
    Memory& m = k.mem;
    Addr ctx = vm_ctx(k);
    if (m.get(ctx, Entity::state) & (Entity::FREEZE | Entity::HALT)) return;
    k.collect_all = 0;
    k.in_main_code = 0;
    k.turn_ended = false;
    const std::uint8_t flags = m.get(ctx, Entity::flags);
    if ((m.get(ctx, Entity::state) & Entity::MSG_PENDING) && (flags & Entity::F_MESSAGE) && k.msg_pass_mode == 0)
        if (!run_handler(k, Program::message)) return;
    ctx = vm_ctx(k);
    // A handler that halted its own entity (its program unloaded for a
    // reload) ends the turn: the rest would run freed code. A freeze takes
    // effect from the next walk on.
    if (m.get(ctx, Entity::state) & (Entity::SLEEP | Entity::HALT)) return;
    if (m.get(ctx, Entity::flags) & Entity::F_BEFORE)
        if (!run_handler(k, Program::before)) return;
    ctx = vm_ctx(k);
    if (m.get(ctx, Entity::state) & Entity::HALT) return;
    const std::int32_t now = k.tick_clock.load(std::memory_order_relaxed);
    if (now >= m.get(ctx, Entity::next_run)) {
        m.set(ctx, Entity::next_run,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(now) + m.get(ctx, Entity::period)));
        k.in_main_code = 1;
        const Addr pc = vm_fetch_loop(k, m.get(ctx, Entity::pc));
        if (k.turn_ended) return;
        ctx = vm_ctx(k);
        m.set(ctx, Entity::pc, pc);
        if (m.get(ctx, Entity::state) & Entity::HALT) return;
        if (m.get(ctx, Entity::flags) & Entity::F_AFTER) {
            k.in_main_code = 0;
            if (!run_handler(k, Program::after)) return;
        }
    }
    obj_mark_all_changed(k, vm_ctx(k), false);
}

// Walks the entity list; a death during a turn leaves the current entity on
// the dead one's predecessor, so the walk goes on with its follower.
template <class Fn>
void walk(Kernel& k, Fn&& turn) {
    Memory& m = k.mem;
    const Addr head = mem_record(k, Handle::ENT_HEAD);
    k.cur_entity = m.get(head, Handle::next);
    while (m.get(k.cur_entity, Handle::next) != k.cur_entity) {
        turn();
        // A kernel reset during the turn (a new "main") leaves no entity to
        // go on from: the walk ends, and the new main runs in the next frame.
        if (k.cur_entity == 0) break;
        k.cur_entity = m.get(k.cur_entity, Handle::next);
    }
    k.cur_entity = 0;
}

}  // namespace

void vm_frame(Kernel& k) {
    if (k.frame_limit == 0) vm_abort(k);
    if (k.frame_limit > 0) --k.frame_limit;
    walk(k, [&] {
        if (k.debug_key == 'e') con_inspect_entities(k);
        else if (k.debug_key == 'd') con_show_config(k);
        run_turn(k);
    });
    if (k.msg_pass_mode == 1) vm_prepass(k);
    vm_timer_fault_report(k);
    k.variant->kernel->display_frame(k);
    if (k.msg_pass_mode == 0xFF) vm_prepass(k);
}

void vm_prepass(Kernel& k) {
    Memory& m = k.mem;
    walk(k, [&] {
        const Addr ctx = vm_ctx(k);
        const std::uint8_t st = m.get(ctx, Entity::state);
        if (st & (Entity::FREEZE | Entity::HALT) || !(st & Entity::MSG_PENDING) ||
            !(m.get(ctx, Entity::flags) & Entity::F_MESSAGE))
            return;
        k.collect_all = 0;
        k.in_main_code = 0;
        k.turn_ended = false;
        if (run_handler(k, Program::message)) obj_mark_all_changed(k, vm_ctx(k), true);
    });
}

// --- flow control ----------------------------------------------------------

namespace {

void call_to(Kernel& k, std::int32_t offset) {
    const Addr ret = k.pc;
    // No room on the stack: the call is not made, so nothing outside the
    // stack is written.
    if (!vm_push(k, vm_ctx(k), ret)) return;
    k.pc = ret + static_cast<Addr>(offset);
}

void jump_if(Kernel& k, std::int32_t offset, bool cond) {
    if (cond) k.pc += static_cast<Addr>(offset);
}

bool acc_false(const Kernel& k) { return (k.acc & 0xFFFF) == 0; }
bool acc_equal(const Kernel& k) { return (k.acc & 0xFFFF) == (k.left & 0xFFFF); }

// The code-reference variable at W: name (8), Handle record (4), code offset
// (4). Only a live program's record whose name is the reference's is
// followed: a record reused after an unload names another block.
bool far_target(Kernel& k, Addr& target) {
    Memory& m = k.mem;
    const Addr var = vm_ctx(k) + vm_w(k);
    const Addr rec = m.u32(var + 8);
    const ArenaState& ar = k.arena;
    bool live = rec >= ar.table && (rec - ar.table) % Handle::kSize == 0 &&
                (rec - ar.table) / Handle::kSize < ar.count && m.get(rec, Handle::type) == Handle::T_PROGRAM;
    if (live) {
        const Addr prog = mem_block(k, rec);
        for (Addr i = 0; i < 8 && live; ++i) live = m.u8(var + i) == m.u8(prog + Program::kName + i);
    }
    if (!live) {
        con_report_error(k, KernelError::InvalidProc);
        return false;
    }
    target = mem_object(k, rec) + k.mem.u32(var + 12);
    return true;
}

void checkpoint_call(Kernel& k, std::int32_t offset) {
    Memory& m = k.mem;
    const Addr target = k.pc + static_cast<Addr>(offset);
    const Addr ctx = vm_ctx(k);
    if (k.in_main_code) {
        if (m.get(ctx, Entity::checkpoint_sp) == 0) {
            m.set(ctx, Entity::checkpoint_pc, k.pc);
            m.set(ctx, Entity::checkpoint_sp, m.get(ctx, Entity::stack_pos));
        }
        const std::int32_t pos = m.get(ctx, Entity::checkpoint_sp) - 4;
        if (pos < m.get(ctx, Entity::stack_limit)) {
            con_report_error(k, KernelError::StackOverflow);
            return;
        }
        m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(pos));
        m.put32(ctx + static_cast<Addr>(pos), m.get(ctx, Entity::checkpoint_pc));
        k.pc = target;
        return;
    }
    // From a handler: the main code is redirected and runs the target at its
    // next run; the handler goes on.
    if (m.get(ctx, Entity::checkpoint_sp) == 0) {
        m.set(ctx, Entity::checkpoint_pc, m.get(ctx, Entity::pc));
        m.set(ctx, Entity::checkpoint_sp, k.handler_base);
    }
    const std::int32_t pos = m.get(ctx, Entity::checkpoint_sp) - 4;
    if (pos < m.get(ctx, Entity::stack_limit)) {
        con_report_error(k, KernelError::StackOverflow);
        return;
    }
    m.put32(ctx + static_cast<Addr>(pos), m.get(ctx, Entity::checkpoint_pc));
    // The handler keeps its own level: the counter sits at or above its reserved slot, where no call writes.
    k.handler_base = static_cast<std::int16_t>(pos);
    m.set(ctx, Entity::pc, target);
    ent_set_state(m, ctx, 0, Entity::SLEEP);
    m.set(ctx, Entity::next_run, std::int32_t{0});
}

}  // namespace

void vm_op_escape(Kernel& k) {
    const std::uint8_t code = vm_ub(k);
    if (code >= kEscapeOps.size()) {
        // No entry: reported, and the turn ends rather than run on.
        vm_report_unbuilt(k, 1, code);
        k.yield = true;
        return;
    }
    vm_escape_ops(k)[code].fn(k);
}

void vm_op_call_rel8(Kernel& k) { const std::int32_t o = vm_b(k); call_to(k, o); }
void vm_op_call_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); call_to(k, o); }
void vm_op_call_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); call_to(k, o); }
void vm_op_jump_rel8(Kernel& k) { const std::int32_t o = vm_b(k); k.pc += static_cast<Addr>(o); }
void vm_op_jump_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); k.pc += static_cast<Addr>(o); }
void vm_op_jump_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); k.pc += static_cast<Addr>(o); }

void vm_op_call_far(Kernel& k) {
    Addr target;
    if (!far_target(k, target)) return;
    if (vm_push(k, vm_ctx(k), k.pc)) k.pc = target;
}

void vm_op_jump_far(Kernel& k) {
    Addr target;
    if (far_target(k, target)) k.pc = target;
}

void vm_op_return(Kernel& k) {
    Memory& m = k.mem;
    const Addr ctx = vm_ctx(k);
    const std::int16_t pos = m.get(ctx, Entity::stack_pos);
    // At the handler's own level (its reserved slot, never written) the
    // handler ends: there is nothing of its own to return to.
    if (!k.in_main_code && pos >= k.handler_level) {
        k.yield = true;
        return;
    }
    if (pos >= m.get(ctx, Entity::stack_base) || pos < m.get(ctx, Entity::stack_limit)) {
        con_report_error(k, KernelError::StackEmpty);
        return;
    }
    k.pc = m.u32(ctx + static_cast<Addr>(static_cast<std::int32_t>(pos)));
    if (pos == m.get(ctx, Entity::checkpoint_sp)) m.set(ctx, Entity::checkpoint_sp, std::int16_t{0});
    m.set(ctx, Entity::stack_pos, static_cast<std::int16_t>(pos + 4));
}

void vm_op_jump_if_false_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, acc_false(k)); }
void vm_op_jump_if_false_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, acc_false(k)); }
void vm_op_jump_if_false_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, acc_false(k)); }
void vm_op_jump_if_true_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, !acc_false(k)); }
void vm_op_jump_if_true_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, !acc_false(k)); }
void vm_op_jump_if_true_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, !acc_false(k)); }
void vm_op_jump_if_equal_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, acc_equal(k)); }
void vm_op_jump_if_equal_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, acc_equal(k)); }
void vm_op_jump_if_equal_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, acc_equal(k)); }
void vm_op_jump_if_different_rel8(Kernel& k) { const std::int32_t o = vm_b(k); jump_if(k, o, !acc_equal(k)); }
void vm_op_jump_if_different_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); jump_if(k, o, !acc_equal(k)); }
void vm_op_jump_if_different_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); jump_if(k, o, !acc_equal(k)); }

void vm_op_test(Kernel& k) { expr_eval_raw(k); }

void vm_op_let(Kernel& k) {
    expr_eval_raw(k);
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    var_store(k);
}

void vm_op_add(Kernel& k) {
    expr_eval_raw(k);
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    var_add(k);
}

void vm_op_subtract(Kernel& k) {
    k.acc = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(expr_eval_raw(k)));
    expr_swap(k.str_a, k.str_c);
    expr_reset_stack(k);
    var_add(k);
}

namespace {

void loop(Kernel& k, std::int32_t offset) {
    const Addr after_offset = k.pc;
    k.acc = -64;
    var_add(k);
    if (k.var_result != 0) k.pc = after_offset + static_cast<Addr>(offset);
}

}  // namespace

void vm_op_loop_rel8(Kernel& k) { const std::int32_t o = vm_b(k); loop(k, o); }
void vm_op_loop_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); loop(k, o); }
void vm_op_loop_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); loop(k, o); }

void vm_op_checkpoint_call_rel8(Kernel& k) { const std::int32_t o = vm_b(k); checkpoint_call(k, o); }
void vm_op_checkpoint_call_rel16(Kernel& k) { const std::int32_t o = vm_sw(k); checkpoint_call(k, o); }
void vm_op_checkpoint_call_rel24(Kernel& k) { const std::int32_t o = vm_rel24(k); checkpoint_call(k, o); }

void vm_op_set_checkpoint(Kernel& k) {
    if (!k.in_main_code) return;
    const Addr ctx = vm_ctx(k);
    k.mem.set(ctx, Entity::checkpoint_pc, k.pc);
    k.mem.set(ctx, Entity::checkpoint_sp, k.mem.get(ctx, Entity::stack_pos));
}

// --- script control --------------------------------------------------------

bool vm_code_fits(Kernel& k, std::uint64_t n) {
    if (k.code_size != 0 && k.pc - k.code_base <= k.code_size && n <= k.code_size - (k.pc - k.code_base))
        return true;
    k.pc = k.code_base + k.code_size;
    return false;
}

void vm_skip_ints(Kernel& k, int n) {
    for (int i = 0; i < n; ++i) expr_eval_int(k);
}

namespace {

// Moves the counter to an even address: the switch tables are word-aligned.
void align_even(Kernel& k) { k.pc += k.pc & 1; }

}  // namespace

void vm_op_set_frame_period(Kernel& k) { k.frame_period = static_cast<std::uint8_t>(expr_eval_int(k)); }
void vm_op_message_pass_mode(Kernel& k) { k.msg_pass_mode = static_cast<std::uint8_t>(expr_eval_int(k)); }

// --- switches ----------------------------------------------------------------

void vm_op_switch_keys(Kernel& k) {
    const std::int32_t value = expr_eval_int(k);
    const std::uint32_t n = vm_ub(k) + 1u;
    align_even(k);
    constexpr std::uint32_t kEntry = 6;  // 32-bit key, 16-bit rel
    if (!vm_code_fits(k, std::uint64_t{n} * kEntry)) return;
    const Addr table = k.pc;
    k.pc = table + n * kEntry;
    // Keys ascend: a greater key ends the scan.
    for (std::uint32_t i = 0; i < n; ++i) {
        const Addr e = table + i * kEntry;
        const std::int32_t key = k.mem.s32(e);
        if (key > value) break;
        if (key == value) {
            k.pc = e + kEntry + static_cast<Addr>(static_cast<std::int32_t>(k.mem.s16(e + 4)));
            break;
        }
    }
}

void vm_op_switch_table(Kernel& k) {
    const std::int32_t value = expr_eval_int(k);
    const std::uint32_t max = vm_ub(k);
    align_even(k);
    if (!vm_code_fits(k, 4 + 2ull * (max + 1))) return;
    const std::uint32_t bias = vm_d(k);
    const Addr table = k.pc;
    k.pc = table + 2 * (max + 1);
    const std::int32_t i = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + bias);
    if (i < 0 || (static_cast<std::uint32_t>(i) & 0xFFFF) > max) return;
    const Addr e = table + 2 * (static_cast<std::uint32_t>(i) & 0xFFFF);
    k.pc = e + 2 + static_cast<Addr>(static_cast<std::int32_t>(k.mem.s16(e)));
}

void vm_op_bind_proc(Kernel& k) {
    Memory& m = k.mem;
    const std::uint16_t w = vm_w(k);
    if (!vm_code_fits(k, 12)) return;
    const std::uint32_t offset = vm_d(k);
    const Addr name_at = k.pc;
    k.pc += 8;
    const Addr ctx = vm_ctx(k);
    // The reference is 16 bytes: name, Handle record, code offset.
    if (ctx + w + 16 > var_area_end(k, ctx)) {
        char line[80];
        std::snprintf(line, sizeof line, "code reference at 0x%04X outside the variables", static_cast<unsigned>(w));
        k.host.log->log(line);
        return;
    }
    const Addr var = ctx + w;
    std::string name;
    for (Addr i = 0; i < 8; ++i) {
        const std::uint8_t c = m.u8(name_at + i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    // The name is padded with zeros after its terminator, as every resource
    // name is, so that the far calls compare it whole.
    for (Addr i = 0; i < 8; ++i) m.put8(var + i, i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
    // Only a program can be called: a text or picture of the name is not one.
    const ResFound f = res_find_program(k, name);
    if (f.block == 0) {
        // The report shows the name from the second accumulator.
        expr_set_string(k, k.str_a, name);
        con_report_error(k, KernelError::ProcNotLoaded);
        return;
    }
    m.put32(var + 8, f.record);
    const Addr main = Program::resolve(m, f.block, Program::main_code);
    m.put32(var + 12, offset + (main - f.block));
}

// --- operand-consuming opcodes -----------------------------------------------

void vm_op_skip_int_34(Kernel& k) { vm_skip_ints(k, 1); }
void vm_op_skip_int_d9(Kernel& k) { vm_skip_ints(k, 1); }
void vm_op_skip_4_ints_esc21(Kernel& k) { vm_skip_ints(k, 4); }
void vm_op_skip_object_esc0e(Kernel& k) { obj_getobj(k); }
void vm_op_store_unread_80(Kernel& k) { vm_skip_ints(k, 1); }
void vm_op_skip_2_ints_79(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7a(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7b(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7c(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7e(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_7f(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_82(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_2_ints_d8(Kernel& k) { vm_skip_ints(k, 2); }
void vm_op_skip_4_ints_6c(Kernel& k) { vm_skip_ints(k, 4); }
void vm_op_skip_4_ints_6d(Kernel& k) { vm_skip_ints(k, 4); }
void vm_op_skip_5_ints_6b(Kernel& k) { vm_skip_ints(k, 5); }

void vm_op_skip_string_da(Kernel& k) { expr_eval_string_reset(k); }

// --- timer and system ------------------------------------------------------

namespace {

// The fade and the pointer redraw reach the address space from the timer
// thread; the pointer lock is held around the redraw.
void timer_services(Kernel& k) {
    if (spr_fade_active(k)) spr_fade_tick(k);
    // The pointer follows the mouse; a turn whose lock is taken is skipped.
    if (!key_pointer_shown(k) || !key_pointer_try_lock(k)) return;
    PointerLockHeld held(k);
    // Hidden while the lock was being taken: the hide erases, not we.
    if (!key_pointer_shown(k)) return;
    const MouseState m = key_mouse_read(k);
    const auto x = static_cast<std::uint16_t>(m.x), y = static_cast<std::uint16_t>(m.y);
    if (x != k.input.pointer_x.load(std::memory_order_relaxed) ||
        y != k.input.pointer_y.load(std::memory_order_relaxed)) {
        k.variant->draw2d->restore_pointer(k);
        k.input.pointer_x.store(x, std::memory_order_relaxed);
        k.input.pointer_y.store(y, std::memory_order_relaxed);
        k.variant->draw2d->draw_pointer(k);
    }
}

}  // namespace

void vm_timer_tick(Kernel& k) {
    k.tick_clock.fetch_add(1, std::memory_order_relaxed);
    // The frame-tick counter saturates: a long pause must not wrap it to a
    // short one.
    // A reset to 0 by the main thread between the read and the write must
    // not be overwritten with the old count.
    std::uint8_t t = k.frame_ticks.load(std::memory_order_relaxed);
    while (t != 255 && !k.frame_ticks.compare_exchange_weak(t, static_cast<std::uint8_t>(t + 1), std::memory_order_relaxed)) {
    }
    vm_profiler_sample(k);
    if (k.timer_fault.stopped.load(std::memory_order_acquire)) return;
    // A fault here would end the process from the timer thread: the fade and
    // the pointer stop instead, and the main thread logs why at the frame end.
    try {
        timer_services(k);
    } catch (const MemFault& f) {
        k.timer_fault.fault = f;
        k.timer_fault.stopped.store(true, std::memory_order_release);
    }
}

void vm_timer_fault_report(Kernel& k) {
    TimerFault& t = k.timer_fault;
    if (!t.stopped.load(std::memory_order_acquire) || t.reported) return;
    t.reported = true;
    k.host.log->log("the timer's fade and pointer services stopped: " + t.fault.describe());
}

std::uint32_t vm_system_query(Kernel& k, std::uint32_t code) {
    const std::uint32_t c = code & 0xFFFF;
    switch (c) {
        case 0:
        case 1: return mem_free_space(k) / 1000;
        case 2:
        case 3: {
            // The free chain's records before its end marker; the last of
            // them is never handed out either (mem_alloc stops there).
            const ArenaState& ar = k.arena;
            std::uint32_t n = 0;
            for (Addr r = ar.free_head; r != ar.free_end && n <= ar.count; r = k.mem.get(r, Handle::next)) ++n;
            return n > 0 ? n - 1 : 0;
        }
        case 4: return k.host.display->free_texture_memory() / 1000;
        default: break;
    }
    if ((c >= 'a' && c <= 'd') || (c >= 'A' && c <= 'D')) return code;
    return (code & 0xFFFF0000u) | 0xFFFFu;
}

// --- the frame-rate meter and the profiler ----------------------------------

namespace {

constexpr std::array<std::string_view, kProfSections> kProfLabels = {
    "Kernel        :", "Obj & screens :", "Collide       :", "Screen copy   :", "2D sprites    :",
    " 3D texture :",   " 3D scanline:",   " 3D contour :",   " 3D various :",   " 3D vertex  :",
    " 3D faces   :",   " 3D objtoobj:",   " 3D light   :",
};

constexpr std::uint32_t kTicksPerSecond = 60;

}  // namespace

std::string_view vm_profiler_label(ProfSection s) {
    const auto i = static_cast<std::size_t>(s);
    return i < kProfLabels.size() ? kProfLabels[i] : std::string_view{};
}

void vm_frame_meter_reset(Kernel& k) { k.debug.frame_meter_warmup = 8; }

void vm_frame_meter_update(Kernel& k) {
    DebugState& d = k.debug;
    const auto now = static_cast<std::uint32_t>(k.tick_clock.load(std::memory_order_relaxed));
    const std::uint32_t i = k.frame_meter_index % d.frame_stamps.size();
    std::uint32_t delta = now - d.frame_stamps[i];
    if (delta == 0) delta = 1;
    d.frame_stamps[i] = now;
    k.frame_meter_index = (i + 1) % d.frame_stamps.size();
    if (d.frame_meter_warmup != 0) {
        --d.frame_meter_warmup;
        return;
    }
    d.frame_rate = kTicksPerSecond * 8 / delta + 1;
}

// --- the profiler ---

void vm_profiler_reset(Kernel& k) {
    DebugState& d = k.debug;
    d.prof_sampling.store(false);
    for (auto& c : d.prof_counters) c.store(0);
    d.prof_total.store(0);
    d.prof_frames = 0;
    d.prof_section.store(static_cast<std::uint8_t>(ProfSection::Kernel));
    d.prof_sampling.store(true);
}

void vm_profiler_sample(Kernel& k) {
    DebugState& d = k.debug;
    if (!d.prof_sampling.load(std::memory_order_relaxed)) return;
    const std::uint8_t s = d.prof_section.load(std::memory_order_relaxed);
    if (s < kProfSections) d.prof_counters[s].fetch_add(1, std::memory_order_relaxed);
    d.prof_total.fetch_add(1, std::memory_order_relaxed);
}


}  // namespace orvane
