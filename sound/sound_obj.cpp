// Sound objects and their opcodes. A record proves that a voice is still
// its own by the serial both carry: a stronger sound that took the voice
// meanwhile gave it another serial, and then the record lets it be. Every
// write to a voice is made under the mixer's block lock, so that the timer
// thread never mixes a half-written start or step.
#include "sound/sound_obj.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/obj.h"
#include "kernel/obj_ops.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/vm.h"
#include "sound/mix_state.h"
#include "sound/mixer.h"
#include "sound/voice.h"

namespace orvane {

namespace {

namespace S = SoundObj;

constexpr std::uint8_t kMaxVolume = 95;

bool device_on(const Kernel& k) { return k.snd->device.load(std::memory_order_acquire) != 0; }

// The record's voice; 0 when it has none. Scripts and game files write
// the byte: a value past the effect voices would reach the music voices
// or memory behind the table, and is taken as none.
Addr voice_of(const Kernel& k, Addr obj) {
    const std::uint8_t i = k.mem.get(obj, S::voice);
    return i < Voice::kEffectVoices ? snd_voice(k, i) : 0;
}

bool owns(const Kernel& k, Addr obj, Addr v) {
    return v != 0 && k.mem.get(v, Voice::serial) == k.mem.get(obj, S::serial);
}

std::uint8_t voice_state(const Kernel& k, Addr v) { return k.mem.load8_acquire(v + Voice::state.off); }

// The effect voices' records, checked once for a scan of all six: the
// table lies outside the block that the accessors try first, and every
// source that finds no voice of its own scans it every frame.
class EffectVoices {
public:
    explicit EffectVoices(Kernel& k) : first_(snd_voice(k, 0)) {
        constexpr std::uint32_t n = Voice::kEffectVoices * Voice::kSize;
        t_ = k.mem.view_of(first_, n);
        if (!t_.holds(first_, n)) Memory::fault(first_, n, false);
    }
    Addr voice(int i) const { return first_ + static_cast<Addr>(i) * Voice::kSize; }
    std::uint8_t state(int i) const {
        return std::atomic_ref<std::uint8_t>(*t_.at(voice(i) + Voice::state.off)).load(std::memory_order_acquire);
    }
    std::int8_t priority(int i) const { return static_cast<std::int8_t>(*t_.at(voice(i) + Voice::priority.off)); }

private:
    Addr first_;
    MemView t_;
};

// With the block lock held: the voice is free and not waiting for the
// early mix.
void free_locked(Kernel& k, Addr v, int i) {
    k.snd->fresh.fetch_and(static_cast<std::uint8_t>(~(1u << i)), std::memory_order_relaxed);
    k.mem.store8_release(v + Voice::state.off, Voice::FREE);
}

// The first free effect voice, else the weakest busy one (the later on a
// tie) when the record is strictly stronger; 0 when none gives way.
Addr take_voice(Kernel& k, Addr obj) {
    Memory& m = k.mem;
    const auto priority = static_cast<std::int8_t>(m.get(obj, S::priority));
    // Only this thread gives voices priorities; the timer only frees them,
    // which the commit under the lock sees.
    const EffectVoices voices(k);
    int pick = -1;
    std::int8_t weakest = 0;
    for (int i = 0; i < Voice::kEffectVoices; ++i) {
        if (voices.state(i) == Voice::FREE) {
            pick = i;
            weakest = INT8_MIN;
            break;
        }
        const std::int8_t p = voices.priority(i);
        if (pick < 0 || p <= weakest) {
            pick = i;
            weakest = p;
        }
    }
    const Addr v = voices.voice(pick);
    if (voices.state(pick) != Voice::FREE && priority <= weakest) return 0;
    std::lock_guard g(k.snd->block);
    free_locked(k, v, pick);
    m.set(v, Voice::priority, static_cast<std::uint8_t>(priority));
    m.set(v, Voice::serial, m.get(obj, S::serial));
    m.set(v, Voice::owner, m.get(obj, Obj::owner));
    m.set(obj, S::voice, static_cast<std::uint8_t>(pick));
    return v;
}


// The item's sample bytes, cut to the image that holds the item: the
// length comes from the file.
struct Sample {
    Addr data = 0;
    std::uint32_t bytes = 0;
    std::uint8_t format = 0;
};

Sample sample_of(Kernel& k, Addr item) {
    Memory& m = k.mem;
    const Addr end = snd_image_end(k, item);
    if (end == 0 || end - item < SampleItem::kSamples) return {};
    const Addr data = item + SampleItem::kSamples;
    return {data, std::min(m.get(item, SampleItem::length), end - data), m.get(item, SampleItem::format)};
}

Addr item_of_record(const Kernel& k, Addr obj) {
    const Addr slot = k.mem.get(obj, Obj::item);
    if (slot == 0 || !k.mem.mapped(slot, 4)) return 0;
    return slot + static_cast<Addr>(k.mem.s32(slot));
}

// Step 5's volumes, rate and step, with the block lock held.
void set_levels_locked(Kernel& k, Addr obj, Addr v) {
    Memory& m = k.mem;
    const std::int32_t volume = m.get(obj, S::volume), pan = m.get(obj, S::pan);
    // The right channel's shift is one more than the left's: centred, the
    // left is heard twice as loud.
    const std::int32_t left = std::min<std::int32_t>(kMaxVolume, (volume * (128 - pan)) >> 8);
    const std::int32_t right = std::min<std::int32_t>(kMaxVolume, (volume * (128 + pan)) >> 9);
    const std::uint16_t rate = m.get(obj, S::rate);
    const std::uint64_t step = std::uint64_t{rate} * 65536 / std::max<std::uint32_t>(k.snd->rate, 1);
    m.set(v, Voice::left, static_cast<std::uint8_t>(left));
    m.set(v, Voice::right, static_cast<std::uint8_t>(right));
    m.set(v, Voice::rate, rate);
    m.set(v, Voice::step_frac, static_cast<std::uint32_t>(step << 16));
    m.set(v, Voice::step_int, static_cast<std::uint32_t>(step >> 16));
    m.set(v, Voice::fade, std::uint32_t{m.get(obj, S::pitch_shift)});
    m.set(v, Voice::fade_a, std::uint16_t{0});
    m.set(v, Voice::fade_b, std::uint16_t{0});
}

// Step 6's start, with the block lock held; the voice stays free until
// it is switched on. False when the item has no sample left to play.
bool set_start_locked(Kernel& k, Addr obj, Addr v, int i, const Sample& s) {
    Memory& m = k.mem;
    free_locked(k, v, i);
    const std::uint8_t kind = s.format == SampleItem::FORMAT_16          ? Voice::KIND_16
                              : s.format == SampleItem::FORMAT_16_STEREO ? Voice::KIND_16_STEREO
                                                                         : Voice::KIND_8;
    const std::uint32_t w = Voice::sample_width(kind);
    const Addr first = s.data / w, end = (s.data + s.bytes) / w;
    if (s.data == 0 || end <= first) return false;
    m.set(v, Voice::kind, kind);
    m.set(v, Voice::start, first);
    m.set(v, Voice::loop_start, first);
    m.set(v, Voice::position, first);
    m.set(v, Voice::cur_end, end);
    m.set(v, Voice::loop_end, end);
    m.set(v, Voice::end_copy, end);
    m.set(v, Voice::fraction, std::uint32_t{0});
    const std::int16_t loops = m.get(obj, S::loops);
    m.set(v, Voice::segments, loops);
    if (loops != -1) m.set(obj, S::loops, std::int16_t{0});
    return true;
}

// Step 7: the voice is freed only while it is still the record's own.
void release(Kernel& k, Addr obj) {
    Memory& m = k.mem;
    const Addr v = voice_of(k, obj);
    if (owns(k, obj, v)) {
        std::lock_guard g(k.snd->block);
        free_locked(k, v, m.get(obj, S::voice));
        m.set(v, Voice::priority, std::uint8_t{0x80});
    }
    const auto rec = m.record<Obj::kSize>(obj);
    set_field(rec, S::voice, S::NO_VOICE);
    if (field_of(rec, S::loops) != -1) set_field(rec, S::flags, std::uint16_t{0});
}

std::uint32_t next_serial(Kernel& k) {
    std::uint32_t& s = k.snd->serial;
    if (++s == 0) s = 1;
    return s;
}

bool is_sound(const Memory& m, Addr obj) { return m.get(obj, Obj::kind) == Obj::K_SOUND; }

// The eight expressions of 9d, in their order.
struct StartArgs {
    std::int32_t item, flags, priority, volume, loops, rate, pitch, radius;
};

StartArgs read_start_args(Kernel& k) {
    StartArgs a{};
    for (std::int32_t* f : {&a.item, &a.flags, &a.priority, &a.volume, &a.loops, &a.rate, &a.pitch, &a.radius})
        *f = expr_eval_int(k);
    return a;
}

void start_sound(Kernel& k, const ObjOperand& o, const StartArgs& a, ItemRef ref) {
    Memory& m = k.mem;
    const Addr item = ref.item;
    if (!o.found()) return;
    const Addr rec = o.ptr;
    // Without an item the call changes a sound already made; the fields of
    // a record of another kind are not a sound's to write.
    if (item == 0 && !is_sound(m, rec)) return;
    m.set(rec, S::flags, static_cast<std::uint16_t>(a.flags));
    m.set(rec, S::base_priority, static_cast<std::uint8_t>(a.priority));
    m.set(rec, S::priority, static_cast<std::uint8_t>(a.priority));
    m.set(rec, S::base_volume, static_cast<std::uint8_t>(a.volume));
    m.set(rec, S::volume, static_cast<std::uint8_t>(a.volume));
    m.set(rec, S::loops, static_cast<std::int16_t>(a.loops));
    m.set(rec, S::base_rate, static_cast<std::uint16_t>(a.rate));
    m.set(rec, S::rate, static_cast<std::uint16_t>(a.rate));
    m.set(rec, S::pitch_shift, static_cast<std::uint16_t>(a.pitch));
    m.set(rec, S::radius, static_cast<std::uint16_t>(a.radius));
    m.set(rec, S::pan, static_cast<std::int8_t>(std::clamp(m.get(rec, Obj::x) >> 8, -127, 127)));

    bool silent = false;
    if (item != 0) {
        std::uint32_t rate = static_cast<std::uint16_t>(a.rate);
        if (a.flags & S::F_RATE_FACTOR) rate = static_cast<std::uint16_t>((std::uint64_t{rate} * m.get(item, SampleItem::rate)) >> 8);
        if (m.get(item, SampleItem::flags) & SampleItem::HALF_RATE) rate >>= 1;
        m.set(rec, S::base_rate, static_cast<std::uint16_t>(rate));
        m.set(rec, S::rate, static_cast<std::uint16_t>(rate));
        const Sample s = sample_of(k, item);
        const auto now = k.tick_clock.load(std::memory_order_relaxed);
        // A rate of 0 would divide by zero: the object is put, nothing
        // plays and its status is 0 and 0.
        silent = rate == 0;
        std::uint32_t duration = 0;
        if (!silent) {
            duration = static_cast<std::uint32_t>(std::uint64_t{s.bytes} * 60 / rate);
            if (s.format & 1) duration >>= 1;
            if (s.format & 2) duration >>= 1;
            ++duration;
        }
        m.set(rec, S::duration, duration);
        const auto loops = static_cast<std::int16_t>(a.loops);
        m.set(rec, S::end_tick, loops == -1 ? -1 : static_cast<std::int32_t>(now + std::int64_t{duration} * loops));
        if (!is_sound(m, rec)) {
            m.set(rec, S::voice, S::NO_VOICE);
            m.set(rec, S::serial, next_serial(k));
        }
        obj_begin_put(k, o);
        PutState& p = *k.put;
        p.from_main = false;
        p.kind = Obj::K_SOUND;
        obj_put_core(k);
        m.set(rec, Obj::item, ref.slot);
        m.set(rec, Obj::state, static_cast<std::uint8_t>(m.get(rec, Obj::state) | S::S_START));
    }
    if (silent) {
        m.set(rec, S::loops, std::int16_t{0});
        release(k, rec);
        return;
    }
    if (!(a.flags & (S::F_SOURCE | S::F_DEFERRED))) obj_sound_update(k, rec);
}

}  // namespace

Addr snd_image_end(Kernel& k, Addr addr) {
    Memory& m = k.mem;
    Addr end = 0;
    mem_for_each(k, Handle::RES_HEAD, [&](Addr r) {
        if (m.get(r, Handle::type) != Handle::T_PROGRAM) return false;
        const Addr prog = mem_block(k, r);
        const std::uint64_t e = std::uint64_t{prog} + m.get(prog, Program::image_size);
        if (addr < prog || addr >= e) return false;
        end = static_cast<Addr>(e);
        return true;
    });
    return end;
}

void obj_sound_update(Kernel& k, Addr obj) {
    Memory& m = k.mem;
    if (!device_on(k)) return;
    // A 3-D source comes here every frame.
    const auto rec = m.record<Obj::kSize>(obj);
    std::uint8_t state = field_of(rec, Obj::state);
    Addr v = voice_of(k, obj);
    bool drop = field_of(rec, S::volume) == 0;
    if (!drop && !owns(k, obj, v)) {
        if (field_of(rec, S::loops) == 0 || (v = take_voice(k, obj)) == 0) drop = true;
        else state |= S::S_START;
    }
    if (!drop) {
        state |= S::S_CHANGED;
        if (!(state & S::S_START) && (voice_state(k, v) == Voice::FREE || !owns(k, obj, v))) state = S::S_RELEASE;
    }
    if (!drop && (state & (S::S_CHANGED | S::S_START))) {
        const int i = field_of(rec, S::voice);
        const bool wanted = state & S::S_START;
        bool start = false;
        {
            std::lock_guard g(k.snd->block);
            set_levels_locked(k, obj, v);
            state &= static_cast<std::uint8_t>(~S::S_CHANGED);
            if (wanted) {
                const Addr item = item_of_record(k, obj);
                start = item != 0 && set_start_locked(k, obj, v, i, sample_of(k, item));
                state &= static_cast<std::uint8_t>(~S::S_START);
            }
        }
        // Marked for the early mix: the start is heard at the next tick.
        if (wanted && !(start && snd_voice_on(k, v))) state |= S::S_RELEASE;
    }
    if (drop || (state & S::S_RELEASE)) {
        release(k, obj);
        state &= static_cast<std::uint8_t>(~S::S_RELEASE);
    }
    set_field(rec, Obj::state, state);
}

void obj_sound_fade(Kernel& k, Addr obj, std::int32_t steps) {
    if (steps == 0) {
        release(k, obj);
        return;
    }
    const Addr v = voice_of(k, obj);
    if (!owns(k, obj, v)) return;
    std::lock_guard g(k.snd->block);
    k.mem.set(v, Voice::fade_a, static_cast<std::uint16_t>(steps));
}

// --- opcodes -------------------------------------------------------------------

void snd_op_start(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const StartArgs a = read_start_args(k);
    ItemRef item;
    if (a.item != -1 && o.found()) {
        k.put->from_main = false;
        item = res_item(k, static_cast<std::uint32_t>(a.item));
        if (item.slot == 0) return;
    }
    start_sound(k, o, a, item);
}

void snd_op_start_of_program(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    expr_eval_string_reset(k);
    const ResFound f = res_find_program(k, expr_string(k, k.str_a));
    const StartArgs a = read_start_args(k);
    if (f.record == 0) return;
    ItemRef item;
    if (a.item != -1 && o.found()) {
        item = res_item_lookup(k, f.block, static_cast<std::uint32_t>(a.item), KernelError::EntItemTooBig);
        if (item.slot == 0) return;
    }
    start_sound(k, o, a, item);
}

void snd_op_stop(Kernel& k) {
    const ObjOperand o = obj_getobj(k);
    const std::int32_t fade = expr_eval_int(k);
    if (fade == -1) {
        snd_stop(k, -1);
        return;
    }
    if (!o.found()) return;
    // The records go without erasing images; a sound record's voice is
    // released through its serial, so a stronger sound keeps the voice it took.
    k.obj_erase_flag = 0;
    obj_delete_array(k, o.ctx, o.ptr);
}

void snd_op_status(Kernel& k) {
    Memory& m = k.mem;
    const ObjOperand o = obj_getobj(k);
    std::int32_t left = 0, duration = 0;
    if (o.found() && is_sound(m, o.ptr)) {
        const std::int32_t end = m.get(o.ptr, S::end_tick);
        const std::int32_t now = k.tick_clock.load(std::memory_order_relaxed);
        left = end == -1 ? -1 : std::max<std::int32_t>(0, end - now);
        duration = static_cast<std::int32_t>(m.get(o.ptr, S::duration));
    }
    var_store_int(k, left);
    var_store_int(k, duration);
}

void snd_op_sounds_on(Kernel& k) { k.effects_on.store(1, std::memory_order_relaxed); }
void snd_op_sounds_off(Kernel& k) { k.effects_on.store(0, std::memory_order_relaxed); }

}  // namespace orvane
