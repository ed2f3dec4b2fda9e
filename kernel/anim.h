// Keyframe animation of object arrays: the slot that steps an array through
// the key blocks of a form item, the interpolation of keys, and the transfer
// of the root object's motion to the entity.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/memory.h"
#include "kernel/obj.h"

namespace orvane {

struct Kernel;
struct AnimState;  // kernel/anim_state.h
std::unique_ptr<AnimState> anim_new_state();

// Animation modes: the root's movement and angle changes that go to the
// entity, the keys forgotten at a fresh start, and the special values.
namespace AnimMode {
inline constexpr std::uint32_t MOVE_X = 0x100, MOVE_Y = 0x200, MOVE_Z = 0x400, MOVES = 0x700;
inline constexpr std::uint32_t TURN_X = 0x800, TURN_Y = 0x1000, TURN_Z = 0x2000, TURNS = 0x3800;
inline constexpr std::uint32_t FORGET_ALL = 0x4000, FORGET_ROOT = 0x8000, KEEP_ON_ROOT = 0x10000;
inline constexpr std::uint32_t NONE = 0, TRIAL_ONLY = 0xFD, TO_ENTITY = 0xFE, OWN = 0xFF;
}  // namespace AnimMode

using AnimPosition = std::array<std::int32_t, 3>;
using AnimAngles = std::array<std::int16_t, 3>;

// Two key poses (their parts from offset 4) interpolated with f of 256.
AnimPosition anim_lerp_position(const Memory& m, Addr a, Addr b, std::uint32_t f);
AnimAngles anim_lerp_angles(const Memory& m, Addr a, Addr b, std::uint32_t f);

// The common body of the animating opcodes after the object operand: the
// slot, its item and its step; the value for V, none when V is left alone.
std::optional<std::int32_t> anim_animate_objects(Kernel& k, const ObjOperand& o, std::int32_t item,
                                                 std::int32_t speed, std::int32_t step, std::int32_t target);

// An object's position and angles.
struct Pose {
    std::int32_t x, y, z;
    std::int16_t ax, ay, az;
};
Pose pose_of(const Memory& m, Addr r);
void set_pose(Memory& m, Addr r, const Pose& p);

// The trial of opcode 5f, from its mode operand to its animation's V: the
// array animated, the root's motion measured and handed to the collision
// test's move vector and turn offsets, the entity left where it was.
void anim_trial_step(Kernel& k);

}  // namespace orvane
