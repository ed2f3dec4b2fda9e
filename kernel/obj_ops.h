// What the object and motion opcodes share: the records an operand names.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "engine/matrix.h"
#include "kernel/obj.h"

namespace orvane {

// The records in use of the array an operand names: its count, never past
// the array's room (the count is a variable's byte that scripts may write).
std::uint32_t obj_records_in_use(const Memory& m, const ObjOperand& o);
// The record an operand names, or the first of the array it names whole.
Addr obj_named_record(const ObjOperand& o);
// Drops the record's cached transforms (bits 0x01 and 0x02 of its slot word).
void obj_drop_transform(Memory& m, Addr rec);
void obj_mark_changed(Memory& m, Addr rec);

// Three expressions, raw (positions) or integer (angles, directions).
MtxPoint obj_read_fix3(Kernel& k);
MtxPoint obj_read_int3(Kernel& k);
// The three V operands of a statement that names no object: read, not stored.
void obj_skip_results(Kernel& k);

// The limited turn of obj toward the vector v (in the space of obj's
// parent): at most max units on each of the x and z angles (-1 no limit).
// Stores the new x angle, the new z angle and the vector's length into the
// three V operands that follow; the object's angles stay as they were.
void obj_turn_toward(Kernel& k, Addr obj, const MtxPoint& v, std::int32_t max);

}  // namespace orvane
