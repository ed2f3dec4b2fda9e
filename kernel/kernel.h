// The game record: the byte-code machine's own registers by value, which
// the fetch loop and the evaluator read at every step, and the state of
// every other module of the kernel, the engine and the sound system through
// a pointer to a record that its module defines in a state header and
// builds. A module's state changes without rebuilding the tree. A test
// builds a record fresh and throws it away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/memory.h"
#include "kernel/host.h"
#include "kernel/rect.h"
#include "kernel/timer_thread.h"

namespace orvane {

enum class ErrorAnswer { Enter, Esc };

struct Variant;          // kernel/variant.h
struct InputState;       // kernel/input_state.h
struct DebugState;       // kernel/debug.h
struct ConsoleState;     // kernel/console_state.h
struct PaletteState;     // kernel/palette_state.h
struct PutState;         // kernel/obj_state.h
struct ScreenState;      // kernel/screen_state.h
struct ColourSearch;     // kernel/colour_tables.h
struct ExprCache;        // kernel/expr_fast.h
struct MatrixCache;      // engine/matrix_state.h
struct AnimState;        // kernel/anim_state.h
struct ColState;         // kernel/col_state.h
struct FaceState;        // engine/faces_state.h
struct FlushState;       // engine/flush_state.h
struct LightState;       // engine/lighting_state.h
struct FrameState;       // engine/frame_state.h
struct SpriteState;      // engine/sprite_state.h
struct SoundState;       // sound/mix_state.h
struct FliState;         // engine/fli_state.h

// vm_abort's non-local exit; caught only by run_n.
struct VmAbort {};

struct Surface {
    Addr pixels = 0;
    std::int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // clip box, inclusive
    std::uint16_t width = 0, height = 0;
    std::uint32_t pitch = 0;
};

// The display's descriptor has no clip box.
struct PhysSurface {
    Addr pixels = 0;
    std::uint16_t width = 0, height = 0;
    std::uint32_t pitch = 0;
};

// The division of the game memory block at kernel start.
struct CoreBlock {
    static constexpr std::uint32_t kUnpack = 11024, kSave = 4096, kSound = 58192, kPointer = 1024;
    static constexpr std::uint32_t kArenaOffset = kUnpack + kSave + kSound + kPointer;
    static_assert(kArenaOffset == 0x12260);

    Addr unpack = 0, save = 0, sound = 0, pointer_image = 0;
    Addr arena_start = 0, arena_end = 0;
};

struct ArenaState {
    Addr table = 0;           // first Handle record
    std::uint32_t count = 0;  // records in the table
    Addr bottom = 0;          // first free address above the bottom pool
    Addr top = 0;             // lowest used address of the top pool
    Addr free_head = 0;       // front of the free chain
    Addr free_end = 0;        // its end marker, never handed out
};

// Kernel data that records point to, mapped in the kernel's own space.
struct Statics {
    static constexpr std::uint32_t kSize = 0x10000;
    static constexpr std::uint32_t kPointerSave = 32 * 32 * 2;

    Addr base = 0;
    Addr font_table = 0;    // 16 Font records
    Addr voice_table = 0;   // 8 Voice records
    Addr instrument_slots = 0;  // 32 InstrumentSlot records of 8 bytes
    Addr pointer_save = 0;  // the mouse pointer's save-under
    Addr load_buf = 0;      // the loaders' header and read buffers
    Addr strings = 0;       // the evaluator's three 256-byte string buffers
    Addr value_stack = 0;   // the evaluator's 1,020-byte value stack
    Addr put_palette = 0;   // the palette item a picture put installs
    Addr view_palette = 0;  // the palette item a screen's colour tables are built from
    Addr view_palette_slot = 0;  // and the slot that names it
    Addr probe = 0;         // the collision tests' scratch probe, and the 2-D pick's
    Addr zero_key = 0;      // the key record of objects without an item: all zero, shift byte 0xFF
    Addr film = 0;          // the movie record (kernel/film.h)
    std::uint32_t used = 0;
};

// A memory fault on the timer thread stops its fade and pointer services;
// the main thread logs it once.
struct TimerFault {
    TimerShared<bool> stopped{false};
    MemFault fault{};  // written before `stopped` is set
    bool reported = false;
};

struct Kernel {
    Kernel(const KernelHost& h, const Variant& v);
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    // A piece of the statics region; fixed for the kernel's life.
    Addr static_alloc(std::uint32_t size, std::uint32_t align = 16);

    Memory mem;
    KernelHost host;
    // The program's twins; the kernel runs only with one.
    const Variant* variant = nullptr;
    Statics statics;

    CoreBlock core;
    Surface target, logical;
    PhysSurface physical;
    Rect16 copy_rect;
    std::uint8_t hires = 0, lores = 0, page_flip = 0, page_flip_copy = 0;
    std::uint8_t lores_flip_switch = 0;
    char prog_ext = 0;
    // The sound switches, which the mixer reads on the timer thread.
    TimerShared<std::uint8_t> music_on{0}, effects_on{0};
    std::uint16_t speed_index = 0;
    std::uint32_t cd_rate = 0;
    std::uint32_t tick_rate = 0;
    std::uint16_t pointer_extent_x = 0, pointer_extent_y = 0;
    Addr pointer_save_pos = 0;
    std::uint32_t theconfig = 0;  // set by the host before run_n

    // Counted by the timer thread.
    TimerShared<std::int32_t> tick_clock{0};
    TimerShared<std::uint8_t> frame_ticks{0};
    TimerFault timer_fault;

    ArenaState arena;
    Addr scene_chain = 0;  // most recently defined Scene, 0 = none

    // The current file: its handle word (negative after a failed open), the
    // packed state of the last open, and the name for the error report.
    std::int16_t file_current = -1;
    std::uint8_t file_packed = 0, file_interleave = 0;
    std::uint32_t file_unpacked_size = 0;
    std::string file_name;

    // Scheduler: the running entity's Handle record (0 = none), and whether
    // its turn was ended by its own death.
    Addr cur_entity = 0;
    Addr ctx_record = 0, ctx_cache = 0;  // vm_ctx's cache
    bool turn_ended = false;
    std::uint8_t in_main_code = 0, collect_all = 0, msg_pass_mode = 0;
    Addr pc = 0;  // the running program counter
    // The image the running code lies in; a counter that leaves it ends the turn.
    Addr code_base = 0;
    std::uint32_t code_size = 0;
    bool yield = false;  // set by the opcodes that leave the fetch loop
    // The fast forms of the common statements and expressions; off, every
    // statement takes the general routines (the reference they are tested
    // against).
    bool fast_paths = ORVANE_FAST_PATHS;
    std::int16_t handler_base = 0;
    std::int16_t handler_level = 0;  // the running handler's own stack level: a return there ends it
    std::int64_t frame_limit = -1;  // tests: leave the kernel after this many frames
    // Hosts that end on a request from outside (a signal): the kernel
    // leaves before the next frame once it reads non-zero.
    const std::atomic<int>* leave_request = nullptr;
    // Headless hosts: opcodes the fetch loop may still dispatch; the next one
    // leaves the kernel with op_budget_spent set. Hosts that bound their
    // frames refill it at each frame end; the default is never reached.
    std::uint64_t op_budget = UINT64_MAX;
    bool op_budget_spent = false;
    void (*on_frame_end)(Kernel&) = nullptr;  // headless hosts: called after each frame's display
    std::uint32_t frame_count = 0;

    // The evaluator's machine: accumulator, left-operand slot, the value
    // stack and the three string accumulators, whose roles move by
    // exchanging these addresses.
    std::int32_t acc = 0, left = 0;
    Addr str_a = 0, str_b = 0, str_c = 0;
    Addr vstack = 0;           // the value stack's low end
    std::uint32_t vsp = 0;     // bytes in use, counted down from the top
    std::uint16_t seed = 0;
    // The duel: its exchange mode (1 frame-synchronised), and the frame-rate
    // value and partner word the players agreed on last.
    std::int32_t duel_mode = 0, duel_rate = 0;
    std::uint32_t duel_partner = 0;
    std::int32_t var_result = 0;  // what the last store or add left, at its width
    std::uint32_t expr_depth = 0;  // nested codes; a runaway nesting freezes the entity

    // Codes that reach an unbuilt routine are reported once each.
    std::uint8_t unbuilt_seen[3 * 256] = {};  // main, escape, expression and destination bytes
    // The main entity: its context holds everybody's global variables.
    Addr main_ctx = 0;
    std::uint16_t main_handle = 0;

    // Resources.
    std::uint8_t load_mode = 0;       // 0 program, 1 text, 2 picture
    std::uint8_t unloaded_flag = 0;   // the last 3-D frame is stale
    std::uint8_t obj_erase_flag = 0;
    std::uint8_t debug_key = 0;

    // Display state that the kernel reset clears.
    std::uint16_t frame_period = 0;
    std::uint16_t display_list = 0;
    TimerShared<std::uint8_t> pointer_state{0xFF};  // 1 shown, 0xFF hidden; the timer reads it

    std::uint32_t fenlist_count = 0;
    std::uint32_t frame_meter_index = 0;

    // Hooks in place of the frame loop and the loader of "main": tests stop
    // vm_run after start-up with them.
    void (*load_main)(Kernel&) = nullptr;
    void (*frame_loop)(Kernel&) = nullptr;

    // --- each module's state, built by its module; set for the record's life ---
    std::unique_ptr<InputState> input;
    std::unique_ptr<DebugState> debug;
    std::unique_ptr<ConsoleState> con;
    std::unique_ptr<PaletteState> pal;
    std::unique_ptr<PutState> put;
    std::unique_ptr<AnimState> anim;
    std::unique_ptr<ColState> col;
    std::unique_ptr<ScreenState> scr;
    std::unique_ptr<ColourSearch> colour_search;
    std::unique_ptr<ExprCache> expr_cache;  // the fast evaluator's decoded compounds
    // The engine's matrix cache and frame matrices; the model-face stage
    // (polygon pool, depth buckets, per-object state); the flush of the last
    // 3-D screen drawn, and the pick; the lighting tables and the frame's
    // lights; the 3-D frame set-up.
    std::unique_ptr<MatrixCache> mtx;
    std::unique_ptr<FaceState> g3;
    std::unique_ptr<FlushState> flush;
    std::unique_ptr<LightState> lights;
    std::unique_ptr<FrameState> frame3d;
    // The 2-D layer's colour tables, fade and pointer.
    std::unique_ptr<SpriteState> spr;
    // The mixer: its format, tables and the block the timer thread mixes.
    std::unique_ptr<SoundState> snd;
    // The movie decoders' geometry and colours.
    std::unique_ptr<FliState> fli;
    std::uint32_t room_stamp = 0;  // the last stamp a put gave a room model

    // Placeholder services say once per kernel what has no effect.
    std::set<std::string, std::less<>> told;
    bool first_time(std::string_view what) { return told.emplace(what).second; }

    // The last memory fault that ended run_n, for the host's log and tests.
    bool faulted = false;
    MemFault last_fault{};
};

// Entry points.
void init_n(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
int run_n(Kernel& k, Addr block, std::uint32_t size, Addr logical_pixels, std::uint32_t run_mode,
          std::uint32_t pitch);
[[noreturn]] void vm_abort(Kernel& k);
[[noreturn]] void vm_run(Kernel& k, Addr block, std::uint32_t size, Addr logical_pixels, std::uint32_t run_mode,
                         std::uint32_t pitch);
void vm_core_start(Kernel& k, Addr block, std::uint32_t size, Addr logical_pixels, std::uint32_t run_mode,
                   std::uint32_t pitch);
void vm_calibrate_speed(Kernel& k);
std::uint16_t vm_speed_index(std::uint32_t steps);
std::uint32_t vm_cpu_speed(const Kernel& k);
std::uint32_t vm_get_config(const Kernel& k);
std::uint32_t vm_const_100(const Kernel& k);

// Timer entry, on the timer thread: one 17 ms tick. It alone makes the
// OnTimer that the routines running there take.
void vm_timer_tick(Kernel& k);
// On the main thread: logs, once, a fault that stopped the timer's services.
void vm_timer_fault_report(Kernel& k);

}  // namespace orvane
