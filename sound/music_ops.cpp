// The opcodes that hand the scripts' music, CD and mixer-line requests on
// to their players: they take their operands, keep the music parameters
// and the instrument slots, and check the items' kinds by their own rules.
#include <mutex>

#include "kernel/expr.h"
#include "kernel/item.h"
#include "kernel/kernel.h"
#include "kernel/obj_state.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "sound/cd.h"
#include "sound/lines.h"
#include "sound/mix_state.h"
#include "sound/music.h"

namespace orvane {

namespace {

constexpr std::uint32_t kSlots = 32, kSlotSize = 8;
constexpr Addr kModuleOffset = 6, kInstrumentData = 16;

// Item n of the running entity's program; 0 for -1 or an item the lookup
// refused.
Addr item_of(Kernel& k, std::int32_t n) {
    if (n == -1) return 0;
    k.put->from_main = false;
    return res_item(k, static_cast<std::uint32_t>(n)).item;
}

bool kind_among(const Kernel& k, Addr item, std::initializer_list<std::uint8_t> kinds) {
    if (item == 0 || !k.mem.mapped(item, 1)) return false;
    const std::uint8_t kind = k.mem.get(item, Item::kind);
    for (const std::uint8_t c : kinds)
        if (kind == c) return true;
    return false;
}

}  // namespace

// A tick that stopped the music on the timer thread is told at the next
// music opcode.
void mus_op_music_on(Kernel& k) {
    mus_report(k);
    k.music_on.store(1, std::memory_order_relaxed);
}
void mus_op_music_off(Kernel& k) {
    mus_report(k);
    k.music_on.store(0, std::memory_order_relaxed);
}

void mus_op_play(Kernel& k) {
    const Addr item = item_of(k, expr_eval_int(k));
    std::int32_t e[5];
    for (std::int32_t& v : e) v = expr_eval_int(k);
    if (!kind_among(k, item, {0, 3, 4})) return;
    SoundState& s = *k.snd;
    s.music_volume = static_cast<std::uint8_t>(e[0]);
    s.music_unused = static_cast<std::uint8_t>(e[1]);
    s.fade_in = static_cast<std::uint16_t>(e[2]);
    s.hold = static_cast<std::uint16_t>(e[3]);
    s.fade_out = static_cast<std::uint16_t>(e[4]);
    mus_start(k, item + kModuleOffset);
}

void mus_op_fade(Kernel& k) {
    const std::int32_t n = expr_eval_int(k);
    mus_report(k);
    SoundState& s = *k.snd;
    s.fade_out = static_cast<std::uint16_t>(n);
    s.fade_in = 0;
    s.hold = 1;
    mus_fade(k, n);
}

void mus_op_pass_to_stub(Kernel& k) { expr_eval_int(k); }

void mus_op_set_instrument(Kernel& k) {
    const std::int32_t slot = expr_eval_int(k);
    const Addr item = item_of(k, expr_eval_int(k));
    const std::int32_t value = expr_eval_int(k);
    if (!kind_among(k, item, {1, 2, 6})) return;
    const Addr at = k.statics.instrument_slots + (static_cast<std::uint32_t>(slot) & (kSlots - 1)) * kSlotSize;
    // The timer's music tick reads the slots when a module starts.
    std::lock_guard g(k.snd->block);
    k.mem.put32(at, item + kInstrumentData);
    k.mem.put32(at + 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value))));
}

void cd_op_command(Kernel& k) {
    const std::int32_t command = expr_eval_int(k), a = expr_eval_int(k), b = expr_eval_int(k);
    var_store_int(k, cd_command(k, command, a, b));
}

void snd_op_set_volumes(Kernel& k) {
    std::int32_t e[4];
    for (std::int32_t& v : e) v = expr_eval_int(k);
    snd_set_volumes(k, e[0], e[1], e[2], e[3]);
}

}  // namespace orvane
