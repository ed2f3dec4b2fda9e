// The kernel's entries and start-up: the floating-point set-up, the run
// that carves the core block and plays the frames, the speed calibration,
// and the facts of the system that scripts ask for.
#include "kernel/vm.h"

#include <cfenv>
#include <climits>

#include "kernel/arena.h"
#include "kernel/input.h"
#include "kernel/resource.h"
#include "kernel/screen.h"
#include "sound/mixer.h"
#include "sound/sound_obj.h"

namespace orvane {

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

}  // namespace orvane
