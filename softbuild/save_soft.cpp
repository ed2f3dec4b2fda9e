// The software build's game-state load: what it restores is handed to no
// renderer; the fog values are still recomputed and the backdrop still
// goes to the display.
#include "kernel/save.h"
#include "softbuild/soft.h"

namespace orvane {

void save_op_load_soft(Kernel& k) { save_load(k, false); }

}  // namespace orvane
