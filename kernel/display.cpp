/*
 * Empties the kernel's fenlist by zeroing its count, touching nothing else.
 */
#include "kernel/kernel.h"

namespace orvane {

void scr_dirty_init(Kernel& k) { k.fenlist_count = 0; }

}  // namespace orvane
