// Keyframe animation: opcode 37 and its root-motion form step an object
// array through the key blocks of a form item with an animation slot kept
// after the array's records; the key queries read single keys.
#include "kernel/anim.h"

#include <algorithm>
#include <cstdlib>

#include "engine/matrix.h"
#include "engine/matrix_state.h"
#include "engine/shape_item.h"
#include "kernel/anim_state.h"
#include "kernel/col_state.h"
#include "kernel/collision.h"
#include "kernel/console.h"
#include "kernel/entity.h"
#include "kernel/expr.h"
#include "kernel/item.h"
#include "kernel/obj_state.h"
#include "kernel/kernel.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "kernel/var.h"
#include "kernel/vm.h"

namespace orvane {

// Script handlers read their operands, put the mode word in k.anim->mode and call
// anim_animate_objects, which finds or makes the animation slot in the object array and runs step
// over the form item's records. Step is a small state machine that keeps its place in the slot
// between calls, and apply_key and step both read the mode from k.anim, so it must be set before
// the call. The root-motion handlers also save the root's pose first and afterwards hand the
// difference to the entity or to the collision parameters. The key queries and the morph only read
// operands and items and leave the slot alone.
std::unique_ptr<AnimState> anim_new_state() { return std::make_unique<AnimState>(); }

namespace {

// Sums and products of positions wrap as the 32-bit registers they were.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::int32_t wadd(std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); }
// Angles are 16-bit with 0x10000 to the full turn, so the cut to 16 bits is the wrap-around:
// 0x7FFF + 1 gives -0x8000.
std::int16_t wadd16(std::int32_t a, std::int32_t b) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(a + b)));
}

// f is a fraction in 256ths, 0 to 255: a 100, b 200, f 128 gives 100 + (12800 >> 8) = 150. The
// shift rounds down, so a difference of -1 moves the result by -1 for every f above 0.
std::int32_t lerp(std::int32_t a, std::int32_t b, std::uint32_t f) {
    const std::int32_t d = wrap(std::int64_t{b} - a);
    return wadd(a, wrap(std::int64_t{d} * f) >> 8);
}

// Some modes are told by the low byte alone, so bits set above it don't change which of them is
// meant.
std::uint8_t low_mode(std::uint32_t mode) { return static_cast<std::uint8_t>(mode); }

// The records of a form item inside the image it came from.
struct Form {
    Addr item = 0;
    Addr first = 0, end = 0;  // its records, none past the image
    std::uint32_t frames = 0;
    // While this is false the other fields are zero and holds() refuses every address, so a bad
    // item acts as one without records.
    bool ok = false;

    // An address inside the records but off a record boundary is refused too, since its type byte
    // would be read from the middle of a record.
    bool holds(Addr r) const { return ok && r >= first && r < end && (r - first) % FormItem::kRecordSize == 0; }
};

// Items are checked against the image of the program they were resolved in: the main context's
// when the operand came from main or no entity is current, otherwise the running entity's.
Addr image_of(Kernel& k) {
    const bool from_main = k.put->from_main || k.cur_entity == 0;
    return k.mem.get(from_main ? k.main_ctx : vm_ctx(k), Entity::program);
}

Form form_of(Kernel& k, Addr slot) {
    Form f;
    if (slot == 0) return f;
    Memory& m = k.mem;
    const Addr prog = image_of(k);
    // Sums in 64 bits, so an image ending near the top of the address range can't wrap and pass
    // the checks below.
    const std::uint64_t prog_end = std::uint64_t{prog} + m.get(prog, Program::image_size);
    // The slot holds an offset from its own address; the cast lets a negative one work by
    // wrapping, so a slot at 1000 holding -200 leads to 800.
    const Addr item = slot + static_cast<Addr>(m.s32(slot));
    if (item < prog || std::uint64_t{item} + FormItem::kRecords > prog_end) return f;
    if (m.get(item, orvane::Item::kind) != orvane::Item::FORM) return f;
    f.item = item;
    f.first = item + FormItem::kRecords;
    const std::uint64_t want = std::uint64_t{f.first} + std::uint64_t{m.get(item, FormItem::record_count)} *
                                                            FormItem::kRecordSize;
    // Only whole records count: when the image ends two and a half records after the first, end
    // falls behind the second, however many the item claims.
    const std::uint64_t room = (prog_end - f.first) / FormItem::kRecordSize * FormItem::kRecordSize + f.first;
    f.end = static_cast<Addr>(std::min(want, room));
    f.frames = m.get(item, FormItem::frame_count);
    f.ok = true;
    return f;
}

std::uint8_t type_at(const Memory& m, Addr r) { return m.get(r, FormItem::type); }

// The first record of block n (block 1 and below: the first record).
Addr block_start(const Memory& m, const Form& f, std::int32_t n) {
    // For n 3 the loop passes two separators and stops on the record after the second. With too
    // few blocks it stops on the end record or at f.end; step finds no key there and restarts or
    // advances.
    Addr r = f.first;
    for (std::int32_t seen = 1; seen < n && r < f.end; r += FormItem::kRecordSize) {
        const std::uint8_t t = type_at(m, r);
        if (t == FormItem::T_END) break;
        if (t == FormItem::T_SEPARATOR) ++seen;
    }
    return r;
}

// Holds the form by reference, so it must not outlive the Form it was built from. With the slot at
// index 4, before is 4 and keys may pose records 0 to 3 but not the slot itself.
struct Walk {
    Kernel& k;
    const Form& form;
    Addr array, slot;
    std::uint32_t before;  // records before the slot: the ones keys pose
};

Addr zero_pose(const Kernel& k) { return k.statics.zero_key + FormItem::kPose; }

// The base angles and positions always come from x, even when the pose is written to another
// receiver. Base positions are in units of 64, so a base_x of 10 adds 640 to the interpolated x;
// base angles are added unscaled.
void pose_record(Memory& m, Addr receiver, Addr x, Addr from, Addr to, std::uint32_t f) {
    const AnimPosition p = anim_lerp_position(m, from, to, f);
    const AnimAngles a = anim_lerp_angles(m, from, to, f);
    m.set(receiver, Obj::x, wadd(p[0], std::int32_t{m.get(x, Obj::base_x)} * 64));
    m.set(receiver, Obj::y, wadd(p[1], std::int32_t{m.get(x, Obj::base_y)} * 64));
    m.set(receiver, Obj::z, wadd(p[2], std::int32_t{m.get(x, Obj::base_z)} * 64));
    m.set(receiver, Obj::ax, wadd16(a[0], m.get(x, Obj::base_ax)));
    m.set(receiver, Obj::ay, wadd16(a[1], m.get(x, Obj::base_ay)));
    m.set(receiver, Obj::az, wadd16(a[2], m.get(x, Obj::base_az)));
}

// A key record applied by the player with the slot's fraction f.
void apply_key(Walk& w, Addr key, std::uint32_t f) {
    Memory& m = w.k.mem;
    const std::uint8_t index = m.get(key, FormItem::key_index);
    // The index comes from the item's data; one at or beyond the slot would write a pose over the
    // slot's own bookkeeping or past it.
    if (index == FormItem::kNoElement || index >= w.before) return;
    const Addr x = w.array + index * Obj::kSize, pose = key + FormItem::kPose;
    const Addr own = vm_ctx(w.k) + Entity::kOwnObj;
    const std::uint32_t mode = w.k.anim->mode;
    // A record with no current key takes this one as its start, so both ends of the blend are the
    // same key and it stands in that pose instead of sliding in from nowhere.
    if (m.get(x, Obj::key_pose) == 0) m.set(x, Obj::key_pose, pose);
    // A pivot of the entity starts again from its rest pose, its placement
    // given over to the motion.
    if (m.get(x, Obj::parent) == own && m.get(w.slot, Obj::anim_reset) != 0 &&
        (mode & (AnimMode::MOVES | AnimMode::TURNS))) {
        const Addr islot = m.get(x, Obj::item);
        // The rest pose lies in the pivot's own shape item, reached by the slot's self-relative
        // offset; a pivot without an item uses the zero key.
        const Addr rest =
            islot ? islot + static_cast<Addr>(m.s32(islot)) + ShapeItem::kRestPose : zero_pose(w.k);
        m.set(x, Obj::key_pose, rest);
        m.set(rest, KeyPose::shift, std::uint8_t{0xFF});
        for (const auto fld : {Obj::base_x, Obj::base_y, Obj::base_z, Obj::base_ax, Obj::base_ay, Obj::base_az})
            m.set(x, fld, std::int16_t{0});
        // Cleared at the first pivot that qualifies, so one start of the animation resets one
        // pivot and later keys leave placements alone.
        m.set(w.slot, Obj::anim_reset, std::uint8_t{0});
    }
    // At fraction 0 the key has been reached: it becomes the current one, from which the next
    // block's blend sets out.
    if (f == 0) m.set(x, Obj::key_pose, pose);
    // In the plain animate mode a pivot without an item that hangs directly from the entity passes
    // its pose on to the entity's own object; its base placement still comes from the pivot.
    const Addr receiver =
        (mode == AnimMode::OWN && m.get(x, Obj::item) == 0 && m.get(x, Obj::parent) == own) ? own : x;
    pose_record(m, receiver, x, m.get(x, Obj::key_pose), pose, f);
}

// One block from r: its keys applied with f, placements skipped. The record
// after the block's separator, or none after the end record or the records.
Addr walk_block(Walk& w, Addr r, std::uint32_t f) {
    Memory& m = w.k.mem;
    for (; r < w.form.end; r += FormItem::kRecordSize) {
        const std::uint8_t t = type_at(m, r);
        if (t == FormItem::T_SEPARATOR) return r + FormItem::kRecordSize;
        if (t == FormItem::T_END) return 0;
        if (t == FormItem::T_KEY) apply_key(w, r, f);
    }
    return 0;
}

// The root of a fresh start: the array's first record, or the one after a
// pivot of kind 0.
Addr fresh_root(const Memory& m, const Walk& w) {
    // The second test makes sure that the record after the pivot is a posed one and not the slot.
    if (m.get(w.array, Obj::kind) == Obj::K_EMPTY && w.before > 1) return w.array + Obj::kSize;
    return w.array;
}

// Positions are in 256ths of a frame. anim_frame_no is the position reached, anim_target the one
// asked for and anim_frame the block being blended towards. The result is the next target for the
// script to pass in, 0 when the animation has run out, or the end position for a start at -1 with
// speed 0.
std::int32_t step(Walk& w) {
    Kernel& k = w.k;
    Memory& m = k.mem;
    const Addr s = w.slot;
    const std::uint32_t mode = k.anim->mode;
    const auto frame = [&] { return m.get(s, Obj::anim_frame_no); };
    const auto target = [&] { return m.get(s, Obj::anim_target); };
    const auto speed = [&] { return m.get(s, Obj::anim_speed); };
    const auto set = [&](Field<std::int32_t> f, std::int32_t v) { m.set(s, f, v); };
    const auto fp = [&] { return m.get(s, Obj::anim_frame); };
    const auto set_fp = [&](Addr a) { m.set(s, Obj::anim_frame, a); };
    const auto reset = [&] { m.set(s, Obj::anim_reset, std::uint8_t{1}); };

    enum { START, FRESH, STEPPING, ADVANCE } at;
    std::int32_t t = target();
    // A target of 0 asks for a new start even when the slot is running; -1 also goes to START but
    // leaves the reset flag as it is.
    if (frame() == Obj::kNotStarted || t == 0) {
        reset();
        at = START;
    } else {
        at = t == -1 ? START : STEPPING;
    }
    bool restarted = false;
    // A block that does not begin with a key restarts the animation; a
    // second restart in one step would repeat without end, so it advances.
    const auto restart = [&] {
        if (restarted) return ADVANCE;
        restarted = true;
        t = target();
        reset();
        return START;
    };
    for (;;) {
        switch (at) {
            case START: {
                if (!w.form.ok) {
                    at = ADVANCE;
                    break;
                }
                const std::int32_t e = static_cast<std::int32_t>(w.form.frames * 256);
                set(Obj::anim_end, e);
                // Compared unsigned, so other negative targets count as past the end as well. All
                // of them go to the last frame and, with the speed set to 0, stay there.
                if (t == -1 || static_cast<std::uint32_t>(t) >= static_cast<std::uint32_t>(e)) {
                    t = e;
                    if (speed() == 0) return e;
                    set(Obj::anim_speed, 0);
                    at = FRESH;
                } else if (frame() != Obj::kNotStarted && frame() >= e && (frame() & 0xFF) != 0) {
                    // Looping without a jump: with an end of 1024, a target of 930 and speed 100,
                    // the last step left 1030 in anim_frame_no. The next call with target 0 takes
                    // the fraction 6, making position 6, and blends from the last keys to the
                    // first block by 6/256.
                    t = (t & ~0xFF) | (frame() & 0xFF);
                    set(Obj::anim_frame_no, t);
                    set(Obj::anim_target, t);
                    set_fp(w.form.first);
                    at = STEPPING;
                } else {
                    at = FRESH;
                }
                break;
            }
            case FRESH:
                // A cleared key_pose makes the first key met stand at once, with no blend from the
                // pose before the start.
                if (mode & AnimMode::FORGET_ROOT) m.set(fresh_root(m, w), Obj::key_pose, Addr{0});
                if (mode & AnimMode::FORGET_ALL)
                    for (std::uint32_t i = 0; i < w.before; ++i) m.set(w.array + i * Obj::kSize, Obj::key_pose, Addr{0});
                // The first step is taken at once: target 0 with speed 128 begins at 128, not at
                // 0.
                t = wadd(t, speed());
                set(Obj::anim_frame_no, t);
                set(Obj::anim_target, t);
                set_fp(block_start(m, w.form, t >> 8));
                at = STEPPING;
                break;
            case STEPPING:
                // Drops the cached-transform bit of each posed record before the keys change its
                // pose, keeping the other bits of the field.
                if (k.mtx->mode == 2)
                    for (std::uint32_t i = 0; i < w.before; ++i) {
                        const Addr r = w.array + i * Obj::kSize;
                        m.set(r, Obj::transform_slot,
                              static_cast<std::uint16_t>(m.get(r, Obj::transform_slot) & ~Obj::T_CACHED));
                    }
                for (;;) {
                    // A frame pointer that scripts or a save wrote, or a display pass of a
                    // 2-D screen overwrote, is no record of the item: none.
                    const Addr p = fp();
                    // After the last block anim_frame is 0, which lands here as well and starts
                    // the animation over.
                    if (!w.form.holds(p) || type_at(m, p) != FormItem::T_KEY) {
                        at = restart();
                        break;
                    }
                    const std::int32_t c = frame() >> 8, tt = target() >> 8;
                    // Blocks are walked forwards only, so a target in an earlier frame needs a
                    // restart.
                    if (c > tt) {
                        at = restart();
                        break;
                    }
                    // Each whole frame in between is applied in full, so that no key is missed.
                    // From 128 to 600 the position goes to 256, then 512, each with fraction 0 and
                    // on to the next block; then the block ahead is applied with 600 - 512 = 88.
                    if (c < tt) {
                        set(Obj::anim_frame_no, wrap((std::int64_t{c} + 1) * 256));
                        set_fp(walk_block(w, p, 0));
                        if (target() == frame()) {
                            at = ADVANCE;
                            break;
                        }
                        continue;
                    }
                    set(Obj::anim_frame_no, target());
                    const std::uint32_t f = static_cast<std::uint32_t>(frame()) & 0xFF;
                    const Addr next = walk_block(w, p, f);
                    // With a fraction left the block isn't finished: anim_frame stays on it, and
                    // the next step blends further towards the same keys.
                    if (f == 0) set_fp(next);
                    at = ADVANCE;
                    break;
                }
                break;
            case ADVANCE: {
                const std::int32_t e = m.get(s, Obj::anim_end);
                std::int32_t n = wadd(target(), speed());
                set(Obj::anim_target, n);
                // The slot keeps the negative target; just the value returned to the script is
                // replaced by the end position.
                if (n < 0) n = e;
                if (static_cast<std::uint32_t>(n) <= static_cast<std::uint32_t>(e)) return n;
                // A last step on a whole frame has already made its keys current, so nothing is
                // left to carry over.
                if ((frame() & 0xFF) == 0) return 0;
                set(Obj::anim_frame_no, n);
                Addr r = fp();
                if (r == 0) return 0;
                // The blocks left over still move the current keys to their ends.
                for (; w.form.holds(r) && type_at(m, r) != FormItem::T_END; r += FormItem::kRecordSize) {
                    // Later records overwrite earlier ones, so each posed record ends with its
                    // last key in the rest of the item, the start of the blend if the animation
                    // loops.
                    if (type_at(m, r) != FormItem::T_KEY) continue;
                    const std::uint8_t index = m.get(r, FormItem::key_index);
                    if (index != FormItem::kNoElement && index < w.before)
                        m.set(w.array + index * Obj::kSize, Obj::key_pose, r + FormItem::kPose);
                }
                if (mode & AnimMode::TURN_Z) {
                    const Addr root = w.array, key = m.get(root, Obj::key_pose);
                    // The root's angles jump to those of its final key plus its base angles;
                    // without a current key they stay as they are.
                    if (key != 0) {
                        m.set(root, Obj::ax, wadd16(m.get(key, KeyPose::ax), m.get(root, Obj::base_ax)));
                        m.set(root, Obj::ay, wadd16(m.get(key, KeyPose::ay), m.get(root, Obj::base_ay)));
                        m.set(root, Obj::az, wadd16(m.get(key, KeyPose::az), m.get(root, Obj::base_az)));
                    }
                    m.set(root, Obj::transform_slot, std::uint16_t{0});
                }
                return 0;
            }
        }
    }
}

// An end at or before the array gives 0 rather than a huge unsigned count.
std::uint32_t capacity(Addr array, Addr end) {
    const std::uint32_t n = end > array ? (end - array) / Obj::kSize : 0;
    return std::min(n, Obj::kMaxRecords);
}

}  // namespace

AnimPosition anim_lerp_position(const Memory& m, Addr a, Addr b, std::uint32_t f) {
    // Each key has its own shift for its 16-bit coordinates, so both are expanded before blending.
    // At f 0 the first key is returned exactly.
    const std::uint8_t sa = m.get(a, KeyPose::shift), sb = m.get(b, KeyPose::shift);
    const Field<std::int16_t> axes[3] = {KeyPose::x, KeyPose::y, KeyPose::z};
    AnimPosition out{};
    for (int i = 0; i < 3; ++i) {
        const std::int32_t va = key_coord(m.get(a, axes[i]), sa);
        out[i] = f == 0 ? va : lerp(va, key_coord(m.get(b, axes[i]), sb), f);
    }
    return out;
}

AnimAngles anim_lerp_angles(const Memory& m, Addr a, Addr b, std::uint32_t f) {
    const std::int32_t a0[3] = {m.get(a, KeyPose::ax), m.get(a, KeyPose::ay), m.get(a, KeyPose::az)};
    if (f == 0) return {static_cast<std::int16_t>(a0[0]), static_cast<std::int16_t>(a0[1]),
                        static_cast<std::int16_t>(a0[2])};
    const std::int32_t b0[3] = {m.get(b, KeyPose::ax), m.get(b, KeyPose::ay), m.get(b, KeyPose::az)};
    // Both x and z turning more than a quarter: the earlier pose is taken
    // as the same orientation turned half about x and z, which lies nearer.
    const std::int32_t flip = (std::abs(b0[0] - a0[0]) >= 0x4002 && std::abs(b0[2] - a0[2]) >= 0x4002) ? 0x8000 : 0;
    // From (0, 0, 0) to (0x7000, 0x7000, 0x7000) the start becomes -0x8000 on all three axes, and
    // each then turns by -0x1000 instead of 0x7000. The y angle is mirrored, not just shifted, as
    // the same orientation needs.
    const std::int32_t e[3] = {static_cast<std::int16_t>(a0[0] - flip),
                               static_cast<std::int16_t>(flip ? flip - a0[1] : a0[1]),
                               static_cast<std::int16_t>(a0[2] - flip)};
    AnimAngles out{};
    for (int i = 0; i < 3; ++i) {
        std::int32_t d = b0[i] - e[i];
        // Takes the shorter way round: from 0x7000 to -0x7000 the difference -0xE000 becomes
        // 0x2000, and half of it ends at -0x8000.
        if (d < -0x8000) d += 0x10000;
        if (d > 0x7FFF) d -= 0x10000;
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(e[i] + ((d * static_cast<std::int32_t>(f)) >> 8)));
    }
    return out;
}

std::optional<std::int32_t> anim_animate_objects(Kernel& k, const ObjOperand& o, std::int32_t item,
                                                 std::int32_t speed, std::int32_t step_flag, std::int32_t target) {
    Memory& m = k.mem;
    const ItemRef ref = res_item(k, static_cast<std::uint32_t>(item));
    if (!o.found()) return std::nullopt;
    const Addr array = o.ptr;
    const std::uint32_t room = capacity(array, o.end);
    // The stored count is cut to the room in the array, so the last record read below lies inside
    // it.
    const std::uint32_t n = std::min<std::uint32_t>(m.get(array, Obj::count), room);
    Addr slot = array;
    // The slot, once made, is the last counted record, so later calls find it here and don't add
    // another.
    if (n > 0 && m.get(array + (n - 1) * Obj::kSize, Obj::kind) == Obj::K_ANIM) {
        slot = array + (n - 1) * Obj::kSize;
    } else if (n > 0) {
        // The slot goes after the records in use, never past the array
        // nor as a 256th record.
        if (n >= room) {
            con_report_error(k, KernelError::PutOverflow);
            return std::nullopt;
        }
        slot = array + n * Obj::kSize;
        m.set(slot, Obj::kind, Obj::K_ANIM);
        m.set(slot, Obj::anim_frame_no, Obj::kNotStarted);
        m.set(slot, Obj::anim_frame, Addr{0});
        m.set(slot, Obj::item, Addr{0});
        // The count now covers the slot; n was below room, which capacity limits, so the new count
        // stays within kMaxRecords.
        m.set(array, Obj::count, static_cast<std::uint8_t>(n + 1));
        if (m.get(slot, Obj::ring_prev) == 0) {
            obj_join_scene_front(k, slot);
            m.set(slot, Obj::parent, vm_ctx(k) + Entity::kOwnObj);
            m.set(slot, Obj::state, Obj::S_NEW);
        }
    }
    // A different item makes the old position and block address meaningless, so the slot counts as
    // not started.
    if (m.get(slot, Obj::item) != ref.slot) m.set(slot, Obj::anim_frame_no, Obj::kNotStarted);
    m.set(slot, Obj::item, ref.slot);
    m.set(slot, Obj::anim_speed, speed);
    m.set(slot, Obj::anim_step, static_cast<std::uint16_t>(step_flag));
    m.set(slot, Obj::anim_target, target);
    const Form form = form_of(k, ref.slot);
    // Just the low 16 bits count. With a zero flag the call still stores speed, target and item
    // but poses nothing.
    if (static_cast<std::uint16_t>(step_flag) != 0) {
        Walk w{k, form, array, slot, (slot - array) / Obj::kSize};
        return step(w);
    }
    // This query answers in whole frames, while the line below gives the position in 256ths.
    if (target == -1 && form.ok) return static_cast<std::int32_t>(form.frames);
    return m.get(slot, Obj::anim_frame_no);
}

namespace {

struct Operands {
    ObjOperand o;
    std::int32_t item, speed, step, target;
};

// The reads take the script's operands one after another, so their order is the opcode's format
// and can't be changed.
Operands animate_operands(Kernel& k) {
    Operands a;
    a.o = obj_getobj(k);
    a.item = expr_eval_int(k);
    a.speed = expr_eval_int(k);
    a.step = expr_eval_int(k);
    a.target = expr_eval_int(k);
    return a;
}

// V left as it was: zero added to it.
void store_or_leave(Kernel& k, const std::optional<std::int32_t>& v) {
    if (v) {
        var_store_int(k, *v);
        return;
    }
    k.acc = 0;
    var_add(k);
}

}  // namespace

// Covers position and angles alone: base placement and transform_slot aren't part of a Pose, so
// code that moves an object by set_pose must deal with transform_slot itself.
Pose pose_of(const Memory& m, Addr r) {
    return {m.get(r, Obj::x), m.get(r, Obj::y), m.get(r, Obj::z), m.get(r, Obj::ax), m.get(r, Obj::ay),
            m.get(r, Obj::az)};
}
void set_pose(Memory& m, Addr r, const Pose& p) {
    m.set(r, Obj::x, p.x);
    m.set(r, Obj::y, p.y);
    m.set(r, Obj::z, p.z);
    m.set(r, Obj::ax, p.ax);
    m.set(r, Obj::ay, p.ay);
    m.set(r, Obj::az, p.az);
}

namespace {

// Must run before the animation step, since take_movement and take_turns measure the root's change
// from these values.
void save_root(Kernel& k, Addr root) {
    AnimState& a = *k.anim;
    const Pose p = pose_of(k.mem, root);
    a.root = root;
    a.x = p.x, a.y = p.y, a.z = p.z, a.ax = p.ax, a.ay = p.ay, a.az = p.az;
}

// The four tables share the index i for x, y and z, and the mode's axis bits are found by shifting
// MOVE_X or TURN_X by the same i.
constexpr Field<std::int32_t> kPos[3] = {Obj::x, Obj::y, Obj::z};
constexpr Field<std::int16_t> kBase[3] = {Obj::base_x, Obj::base_y, Obj::base_z};
constexpr Field<std::int16_t> kAng[3] = {Obj::ax, Obj::ay, Obj::az};
constexpr Field<std::int16_t> kBaseAng[3] = {Obj::base_ax, Obj::base_ay, Obj::base_az};

// The root's movement on the chosen axes since the save, taken off its
// position and its base placement.
void take_movement(Kernel& k, Addr root, std::uint32_t mode) {
    Memory& m = k.mem;
    const std::int32_t saved[3] = {k.anim->x, k.anim->y, k.anim->z};
    for (int i = 0; i < 3; ++i) {
        if (!(mode & (AnimMode::MOVE_X << i))) continue;
        const std::int32_t mv = wrap(std::int64_t{m.get(root, kPos[i])} - saved[i]);
        // From 1000 to 1640 the movement is 640: the position goes back to 1000 and the base drops
        // by 640 >> 6 = 10. Later keys are posed on the lowered base, so movement already taken
        // isn't counted twice.
        m.set(root, kPos[i], wrap(std::int64_t{m.get(root, kPos[i])} - mv));
        m.set(root, kBase[i], wadd16(m.get(root, kBase[i]), -(mv >> 6)));
    }
}

MtxPoint base_offset(const Memory& m, Addr root, std::int32_t sign) {
    return {wrap(std::int64_t{m.get(root, Obj::base_x)} * 64 * sign),
            wrap(std::int64_t{m.get(root, Obj::base_y)} * 64 * sign),
            wrap(std::int64_t{m.get(root, Obj::base_z)} * 64 * sign)};
}

void turn_by_base(Memory& m, Addr own, Addr root) {
    for (int i = 0; i < 3; ++i) m.set(own, kAng[i], wadd16(m.get(own, kAng[i]), m.get(root, kBaseAng[i])));
}

// The root's angle changes since the save, taken off it and given to the
// entity.
void take_turns(Kernel& k, Addr own, Addr root, std::uint32_t mode, bool to_entity) {
    Memory& m = k.mem;
    const std::int16_t saved[3] = {k.anim->ax, k.anim->ay, k.anim->az};
    for (int i = 0; i < 3; ++i) {
        if (!(mode & (AnimMode::TURN_X << i))) continue;
        // The angle returns to its saved value and the base angle drops by the same change, so the
        // next key's pose no longer contains the turn taken here.
        const std::int16_t d = wadd16(m.get(root, kAng[i]), -saved[i]);
        m.set(root, kAng[i], wadd16(m.get(root, kAng[i]), -d));
        m.set(root, kBaseAng[i], wadd16(m.get(root, kBaseAng[i]), -d));
        if (to_entity && !(mode & AnimMode::KEEP_ON_ROOT)) {
            m.set(own, kAng[i], wadd16(m.get(own, kAng[i]), d));
            m.set(own, Obj::transform_slot, std::uint16_t{0});
        }
    }
}

// The entity moved by the root's base placement turned by its own angles
// plus the root's base angles, the root's movement taken off the root, and
// the entity moved back by the new base: it moves by the root's movement.
void move_by_root(Kernel& k, Addr own, Addr root, std::uint32_t mode, bool give) {
    Memory& m = k.mem;
    // The entity is turned only to give the two moves their direction; its angles are put back at
    // the end while its position stays moved. With a base_x of 10 and a movement of 640, it goes
    // forward 640, the base becomes 0, and the way back is 0.
    const Pose saved = pose_of(m, own);
    turn_by_base(m, own, root);
    if (give) mtx_move_local(m, own, base_offset(m, root, 1));
    take_movement(k, root, mode);
    if (give) mtx_move_local(m, own, base_offset(m, root, -1));
    m.set(own, Obj::ax, saved.ax);
    m.set(own, Obj::ay, saved.ay);
    m.set(own, Obj::az, saved.az);
}

void root_motion(Kernel& k, Addr root) {
    Memory& m = k.mem;
    const std::uint32_t mode = k.anim->mode;
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    if (mode == AnimMode::NONE) return;
    if (low_mode(mode) == AnimMode::TO_ENTITY) {
        // The entity takes over the root's whole pose and the root is zeroed, so the pose isn't
        // applied a second time through the root.
        set_pose(m, own, pose_of(m, root));
        set_pose(m, root, {});
        m.set(own, Obj::transform_slot, std::uint16_t{0});
        return;
    }
    // With KEEP_ON_ROOT the movement still comes off the root but the entity doesn't get it. This
    // must precede take_turns, which changes the angles that give the movement its direction.
    if (mode & AnimMode::MOVES) move_by_root(k, own, root, mode, !(mode & AnimMode::KEEP_ON_ROOT));
    take_turns(k, own, root, mode, true);
}

}  // namespace

void anim_op_animate(Kernel& k) {
    const Operands a = animate_operands(k);
    k.anim->mode = AnimMode::OWN;
    store_or_leave(k, anim_animate_objects(k, a.o, a.item, a.speed, a.step, a.target));
}

// The mode is read ahead of the other operands. Root motion follows even when the slot wasn't
// stepped; the axis modes then find no change since the save, while TO_ENTITY still hands the pose
// over.
void anim_op_animate_root_motion(Kernel& k) {
    const std::uint32_t mode = static_cast<std::uint32_t>(expr_eval_int(k));
    const Operands a = animate_operands(k);
    k.anim->mode = mode;
    const Addr root = a.o.found() ? a.o.ptr : 0;
    if (root) save_root(k, root);
    store_or_leave(k, anim_animate_objects(k, a.o, a.item, a.speed, a.step, a.target));
    if (root) root_motion(k, root);
}

// Like the root-motion opcode, but the entity stays where it is: its would-be move and turns go to
// the collision parameters for the test that follows. The root does give up its movement and
// turns.
void anim_trial_step(Kernel& k) {
    Memory& m = k.mem;
    ColParams& c = k.col->p;
    const std::uint32_t mode = static_cast<std::uint32_t>(expr_eval_int(k));
    const Operands a = animate_operands(k);
    const Addr own = vm_ctx(k) + Entity::kOwnObj;
    if (low_mode(mode) == AnimMode::TRIAL_ONLY) {
        // The move and turns of the last trial stand.
        var_store_int(k, a.target);
    } else {
        k.anim->mode = mode;
        const Addr root = a.o.found() ? a.o.ptr : 0;
        if (root) save_root(k, root);
        c.turn_b = {};
        store_or_leave(k, anim_animate_objects(k, a.o, a.item, a.speed, a.step, a.target));
        if (root && low_mode(mode) == AnimMode::TO_ENTITY) {
            const Pose r = pose_of(m, root), e = pose_of(m, own);
            // Both poses are taken as absolute here, so the move is the way from the entity's
            // present pose to the root's.
            c.move = {wrap(std::int64_t{r.x} - e.x), wrap(std::int64_t{r.y} - e.y), wrap(std::int64_t{r.z} - e.z)};
            c.turn_a = {wadd16(r.ax, -e.ax), wadd16(r.ay, -e.ay), wadd16(r.az, -e.az)};
            c.turn_b = c.turn_a;
            set_pose(m, root, {});
        } else if (root) {
            // The move the entity would make, measured and undone.
            const Pose before = pose_of(m, own);
            move_by_root(k, own, root, mode, true);
            const Pose after = pose_of(m, own);
            c.move = {wrap(std::int64_t{after.x} - before.x), wrap(std::int64_t{after.y} - before.y),
                      wrap(std::int64_t{after.z} - before.z)};
            // Puts back position and angles together; only the difference in c.move remains of the
            // move.
            set_pose(m, own, before);
            if (mode & AnimMode::KEEP_ON_ROOT) c.move = {};
            // Runs after the measurement, which needs the old base angles, and with to_entity
            // false so that the entity isn't turned.
            take_turns(k, own, root, mode, false);
            c.turn_a = {};
            c.turn_b = (mode & AnimMode::KEEP_ON_ROOT)
                           ? std::array<std::int16_t, 3>{}
                           : std::array<std::int16_t, 3>{wadd16(0, -before.ax), wadd16(0, -before.ay),
                                                         wadd16(0, -before.az)};
        }
    }
}

// The class mask and the probe follow the animation's operands and its result variable in the
// script, so they can be read only after the trial step. Its c.move and turns are then what the
// test uses.
void anim_op_animate_and_collide(Kernel& k) {
    anim_trial_step(k);
    ColParams& c = k.col->p;
    c.steps = 1;
    c.detail = 1;
    c.class_mask = static_cast<std::uint16_t>(expr_eval_int(k));
    const ObjOperand probe = obj_getobj(k);
    col_test_with_object(k, probe);
    // Detail is on for this one test, so it is turned off again before the result is stored.
    c.detail = 0;
    k.acc = static_cast<std::int32_t>(col_first_result(k));
    var_store(k);
}

void anim_op_get_key(Kernel& k) {
    // The first operand is evaluated to get past it, and its value isn't used.
    expr_eval_int(k);
    const std::int32_t item = expr_eval_int(k), index = expr_eval_int(k), frame = expr_eval_int(k);
    Memory& m = k.mem;
    const ItemRef ref = res_item(k, static_cast<std::uint32_t>(item));
    const Form f = form_of(k, ref.slot);
    // The first key of the object in the block from r.
    const auto key_in = [&](Addr r) -> Addr {
        for (; f.holds(r); r += FormItem::kRecordSize) {
            const std::uint8_t t = type_at(m, r);
            if (t == FormItem::T_SEPARATOR || t == FormItem::T_END) return 0;
            // Compared unsigned against a byte, so a negative index matches no key.
            if (t == FormItem::T_KEY && m.get(r, FormItem::key_index) == static_cast<std::uint32_t>(index)) return r;
        }
        return 0;
    };
    // The record ending the block from r.
    const auto block_end = [&](Addr r) -> Addr {
        for (; f.holds(r); r += FormItem::kRecordSize) {
            const std::uint8_t t = type_at(m, r);
            if (t == FormItem::T_SEPARATOR || t == FormItem::T_END) return r;
        }
        return 0;
    };
    const auto marks = [&](Addr r) {
        return f.holds(r) && (type_at(m, r) == FormItem::T_SEPARATOR || type_at(m, r) == FormItem::T_END);
    };
    // The start of the block a separator or the end record closes: after
    // the mark its back offset names.
    const auto closed_by = [&](Addr mark) -> Addr {
        const Addr r = mark + static_cast<Addr>(m.get(mark, FormItem::sep_back)) + FormItem::kRecordSize;
        const bool after_separator = f.holds(r - FormItem::kRecordSize) &&
                                     type_at(m, r - FormItem::kRecordSize) == FormItem::T_SEPARATOR;
        // The offset comes from the item's data, so its result is accepted only where a block can
        // begin: at the first record or right after a separator.
        return r == f.first || after_separator ? r : 0;
    };
    Addr a = 0, b = 0;
    if (f.ok) {
        Addr earlier = 0, later = 0;
        const std::int32_t blk = frame >> 8;
        if (blk <= 0) {
            earlier = later = f.first;
        } else {
            Addr mark = block_end(f.first);
            // Frame 640 is block 2 with fraction 128: one hop leads from the first separator to
            // the second, whose block is the earlier one, and the record after it starts the later
            // one.
            std::int32_t left = blk - 1;
            while (mark != 0 && left > 0 && type_at(m, mark) == FormItem::T_SEPARATOR) {
                const Addr next = mark + static_cast<Addr>(m.get(mark, FormItem::sep_fwd));
                mark = marks(next) ? next : 0;
                --left;
            }
            if (mark != 0 && type_at(m, mark) == FormItem::T_END) {
                // The last block has none after it, so it serves as both ends; with hops still
                // left the frame lies past the animation and no key is found.
                if (left == 0) earlier = later = closed_by(mark);
            } else if (mark != 0) {
                earlier = closed_by(mark);
                later = mark + FormItem::kRecordSize;
            }
        }
        a = earlier ? key_in(earlier) : 0;
        if (a != 0) b = later ? key_in(later) : 0;
        // An object without a key in the later block holds its earlier pose.
        if (b == 0) b = a;
    }
    // Seven results are stored in either case, three positions, three angles and the key byte, so
    // the script's seven variables are all taken; -1 in the last one marks a missing key.
    if (a == 0) {
        for (int i = 0; i < 3; ++i) {
            k.acc = 0;
            var_store(k);
        }
        for (int i = 0; i < 3; ++i) var_store_int(k, 0);
        var_store_int(k, -1);
        return;
    }
    const std::uint32_t fr = static_cast<std::uint32_t>(frame) & 0xFF;
    const AnimPosition p = anim_lerp_position(m, a + FormItem::kPose, b + FormItem::kPose, fr);
    const AnimAngles an = anim_lerp_angles(m, a + FormItem::kPose, b + FormItem::kPose, fr);
    for (const std::int32_t v : p) {
        k.acc = v;
        var_store(k);
    }
    for (const std::int16_t v : an) var_store_int(k, v);
    var_store_int(k, m.get(a, FormItem::key_byte));
}

void anim_op_count_key_frames(Kernel& k) {
    const std::int32_t item = expr_eval_int(k), index = expr_eval_int(k);
    Memory& m = k.mem;
    const Form f = form_of(k, res_item(k, static_cast<std::uint32_t>(item)).slot);
    if (!f.ok) {
        var_store_int(k, -1);
        return;
    }
    std::int32_t count = 0;
    bool keyed = false;
    for (Addr r = f.first; r < f.end; r += FormItem::kRecordSize) {
        const std::uint8_t t = type_at(m, r);
        if (t == FormItem::T_KEY && m.get(r, FormItem::key_index) == static_cast<std::uint32_t>(index)) keyed = true;
        if (t != FormItem::T_SEPARATOR && t != FormItem::T_END) continue;
        // The count stops at the first block without a key for the object: with keys in blocks 1,
        // 2 and 4 the result is 2 * 256 = 512, in the same 256ths as the animation's targets.
        if (!keyed) break;
        ++count;
        keyed = false;
        if (t == FormItem::T_END) break;
    }
    var_store_int(k, wrap(std::int64_t{count} * 256));
}

namespace {

// A 3-D shape item n of the running program's image, 0 when it is none.
Addr shape_item(Kernel& k, std::int64_t n, std::uint64_t* image_end = nullptr) {
    // The caller's sum of base and frame is 64-bit, so it is checked here before the cut to 32
    // bits could turn it into another item's number.
    if (n < 0 || n > INT32_MAX) return 0;
    const ItemRef ref = res_item(k, static_cast<std::uint32_t>(n));
    if (ref.slot == 0) return 0;
    Memory& m = k.mem;
    const Addr prog = image_of(k);
    const std::uint64_t end = std::uint64_t{prog} + m.get(prog, Program::image_size);
    const Addr item = ref.slot + static_cast<Addr>(m.s32(ref.slot));
    if (item < prog || std::uint64_t{item} + ShapeItem::kSize > end) return 0;
    if (m.get(item, orvane::Item::kind) != orvane::Item::SHAPE) return 0;
    // Set only on success, so the caller must check the result before it uses the end.
    if (image_end) *image_end = end;
    return item;
}

bool inside(std::uint64_t from, std::uint64_t size, Addr lo, std::uint64_t hi) { return from >= lo && from + size <= hi; }

}  // namespace

void anim_op_morph(Kernel& k) {
    expr_eval_int(k);
    const std::int32_t dest = expr_eval_int(k), base = expr_eval_int(k), count = expr_eval_int(k),
                       position = expr_eval_int(k);
    // No frames to blend: nothing to do.
    if (count <= 0) return;
    const std::int64_t span = std::int64_t{count} * 256;
    // The position runs in a circle: with count 4 the span is 1024, and -100 becomes 924, which is
    // frame 3 with fraction 156.
    std::int64_t p = position % span;
    if (p < 0) p += span;
    const std::int64_t a = p / 256;
    const auto frac = static_cast<std::int32_t>(p & 0xFF);
    const Addr ia = shape_item(k, std::int64_t{base} + a);
    if (ia == 0) return;
    Addr ib = ia;
    if (frac != 0) {
        // After the last frame comes the first again, so frame 3 of 4 blends back to base. At
        // fraction 0 no second shape is looked up, and one that can't be found doesn't matter.
        ib = shape_item(k, a + 1 >= count ? std::int64_t{base} : std::int64_t{base} + a + 1);
        if (ib == 0) return;
    }
    std::uint64_t end = 0;
    const Addr ic = shape_item(k, dest, &end);
    if (ic == 0) return;
    // The blend writes the destination's vertices and faces: both arrays
    // lie whole in its program's image, or nothing is written.
    Memory& m = k.mem;
    const Addr prog = image_of(k);
    const std::uint64_t verts = std::uint64_t{ic} + static_cast<std::uint32_t>(m.get(ic, ShapeItem::vertices));
    const std::uint64_t faces = std::uint64_t{ic} + static_cast<std::uint32_t>(m.get(ic, ShapeItem::faces));
    const std::uint64_t nv = m.get(ic, ShapeItem::vertex_count);
    const std::uint64_t nf = std::uint64_t{m.get(ic, ShapeItem::face_count_first)} + m.get(ic, ShapeItem::face_count_second);
    // The mask brings the sums back to 32-bit addresses, so an offset stored as a negative number
    // works; the sizes stay in 64 bits for the comparison.
    if (!inside(verts & 0xFFFFFFFFu, nv * ShapeVertex::kSize, prog, end) ||
        !inside(faces & 0xFFFFFFFFu, nf * ShapeFace::kSize, prog, end))
        return;
    mtx_morph_models(m, frac, ia, ib, ic);
}

}  // namespace orvane
