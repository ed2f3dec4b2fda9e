// The destination codes, slot = (code - 6) / 2: the store table and the add
// table name the same variables; W operands follow (W1 W2 for remote).
// Written by tools/optables.py.
#include "kernel/expr.h"
#include "kernel/var.h"

namespace orvane {

void expr_end(Kernel& k);
void var_add_compound(Kernel& k);
void var_add_global_int(Kernel& k);
void var_add_global_int_elem(Kernel& k);
void var_add_global_long(Kernel& k);
void var_add_global_long_elem(Kernel& k);
void var_add_global_short(Kernel& k);
void var_add_global_short_elem(Kernel& k);
void var_add_global_string(Kernel& k);
void var_add_global_string_elem(Kernel& k);
void var_add_local_int(Kernel& k);
void var_add_local_int_elem(Kernel& k);
void var_add_local_long(Kernel& k);
void var_add_local_long_elem(Kernel& k);
void var_add_local_short(Kernel& k);
void var_add_local_short_elem(Kernel& k);
void var_add_local_string(Kernel& k);
void var_add_local_string_elem(Kernel& k);
void var_add_remote_int(Kernel& k);
void var_add_remote_int_elem(Kernel& k);
void var_add_remote_long(Kernel& k);
void var_add_remote_long_elem(Kernel& k);
void var_add_remote_short(Kernel& k);
void var_add_remote_short_elem(Kernel& k);
void var_add_remote_string(Kernel& k);
void var_add_remote_string_elem(Kernel& k);
void var_store_compound(Kernel& k);
void var_store_global_int(Kernel& k);
void var_store_global_int_elem(Kernel& k);
void var_store_global_long(Kernel& k);
void var_store_global_long_elem(Kernel& k);
void var_store_global_short(Kernel& k);
void var_store_global_short_elem(Kernel& k);
void var_store_global_string(Kernel& k);
void var_store_global_string_elem(Kernel& k);
void var_store_local_int(Kernel& k);
void var_store_local_int_elem(Kernel& k);
void var_store_local_long(Kernel& k);
void var_store_local_long_elem(Kernel& k);
void var_store_local_short(Kernel& k);
void var_store_local_short_elem(Kernel& k);
void var_store_local_string(Kernel& k);
void var_store_local_string_elem(Kernel& k);
void var_store_push(Kernel& k);
void var_store_remote_int(Kernel& k);
void var_store_remote_int_elem(Kernel& k);
void var_store_remote_long(Kernel& k);
void var_store_remote_long_elem(Kernel& k);
void var_store_remote_short(Kernel& k);
void var_store_remote_short_elem(Kernel& k);
void var_store_remote_string(Kernel& k);
void var_store_remote_string_elem(Kernel& k);

const std::array<OpEntry, 27> kStoreOps = {{
    /* 06 */ {var_store_local_short, "var_store_local_short"},   // local short
    /* 08 */ {var_store_local_int, "var_store_local_int"},       // local int
    /* 0A */ {var_store_local_string, "var_store_local_string"}, // local string
    /* 0C */ {var_store_local_string_elem, "var_store_local_string_elem"},// local string element
    /* 0E */ {var_store_local_short_elem, "var_store_local_short_elem"},// local short element
    /* 10 */ {var_store_local_int_elem, "var_store_local_int_elem"},// local int element
    /* 12 */ {var_store_local_long, "var_store_local_long"},     // local long
    /* 14 */ {var_store_local_long_elem, "var_store_local_long_elem"},// local long element
    /* 16 */ {var_store_global_long, "var_store_global_long"},   // global long
    /* 18 */ {var_store_global_long_elem, "var_store_global_long_elem"},// global long element
    /* 1A */ {var_store_remote_long, "var_store_remote_long"},   // remote long (checked)
    /* 1C */ {var_store_remote_long_elem, "var_store_remote_long_elem"},// remote long element
    /* 1E */ {var_store_global_short, "var_store_global_short"}, // global short
    /* 20 */ {var_store_global_int, "var_store_global_int"},     // global int
    /* 22 */ {var_store_global_string, "var_store_global_string"},// global string
    /* 24 */ {var_store_global_string_elem, "var_store_global_string_elem"},// global string element
    /* 26 */ {var_store_global_short_elem, "var_store_global_short_elem"},// global short element
    /* 28 */ {var_store_global_int_elem, "var_store_global_int_elem"},// global int element
    /* 2A */ {var_store_remote_short, "var_store_remote_short"}, // remote short (checked)
    /* 2C */ {var_store_remote_int, "var_store_remote_int"},     // remote int (checked)
    /* 2E */ {var_store_remote_string, "var_store_remote_string"},// remote string
    /* 30 */ {var_store_remote_string_elem, "var_store_remote_string_elem"},// remote string element
    /* 32 */ {var_store_remote_short_elem, "var_store_remote_short_elem"},// remote short element
    /* 34 */ {var_store_remote_int_elem, "var_store_remote_int_elem"},// remote int element
    /* 36 */ {var_store_push, "var_store_push"},                 // push the value onto the value stack
    /* 38 */ {var_store_compound, "var_store_compound"},         // compound destination
    /* 3A */ {expr_end, "expr_end"},                             // the compound terminator; not a destination
}};

const std::array<OpEntry, 27> kAddOps = {{
    /* 06 */ {var_add_local_short, "var_add_local_short"},       // local short
    /* 08 */ {var_add_local_int, "var_add_local_int"},           // local int
    /* 0A */ {var_add_local_string, "var_add_local_string"},     // local string
    /* 0C */ {var_add_local_string_elem, "var_add_local_string_elem"},// local string element
    /* 0E */ {var_add_local_short_elem, "var_add_local_short_elem"},// local short element
    /* 10 */ {var_add_local_int_elem, "var_add_local_int_elem"}, // local int element
    /* 12 */ {var_add_local_long, "var_add_local_long"},         // local long
    /* 14 */ {var_add_local_long_elem, "var_add_local_long_elem"},// local long element
    /* 16 */ {var_add_global_long, "var_add_global_long"},       // global long
    /* 18 */ {var_add_global_long_elem, "var_add_global_long_elem"},// global long element
    /* 1A */ {var_add_remote_long, "var_add_remote_long"},       // remote long (checked)
    /* 1C */ {var_add_remote_long_elem, "var_add_remote_long_elem"},// remote long element
    /* 1E */ {var_add_global_short, "var_add_global_short"},     // global short
    /* 20 */ {var_add_global_int, "var_add_global_int"},         // global int
    /* 22 */ {var_add_global_string, "var_add_global_string"},   // global string
    /* 24 */ {var_add_global_string_elem, "var_add_global_string_elem"},// global string element
    /* 26 */ {var_add_global_short_elem, "var_add_global_short_elem"},// global short element
    /* 28 */ {var_add_global_int_elem, "var_add_global_int_elem"},// global int element
    /* 2A */ {var_add_remote_short, "var_add_remote_short"},     // remote short (checked)
    /* 2C */ {var_add_remote_int, "var_add_remote_int"},         // remote int (checked)
    /* 2E */ {var_add_remote_string, "var_add_remote_string"},   // remote string
    /* 30 */ {var_add_remote_string_elem, "var_add_remote_string_elem"},// remote string element
    /* 32 */ {var_add_remote_short_elem, "var_add_remote_short_elem"},// remote short element
    /* 34 */ {var_add_remote_int_elem, "var_add_remote_int_elem"},// remote int element
    /* 36 */ {var_store_push, "var_store_push"},                 // push the value onto the value stack
    /* 38 */ {var_add_compound, "var_add_compound"},             // compound destination
    /* 3A */ {expr_end, "expr_end"},                             // the compound terminator; not a destination
}};

}  // namespace orvane
