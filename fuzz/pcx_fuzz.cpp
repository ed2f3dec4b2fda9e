// The picture loader on any file: a picture is refused with a report or
// loaded with its size from the header, and the unload leaves the arena whole.
#include "engine/image_item.h"
#include "fuzz/harness.h"
#include "kernel/arena.h"
#include "kernel/resource.h"
#include "tests/support/arena_check.h"

namespace {

using namespace orvane;
using fuzz::check;

struct Pictures : fuzz::Harness {
    Pictures() : Harness("pcx") { mem_reset_arena(t.k, 16); }

    void run(const std::uint8_t* data, std::size_t size) {
        Kernel& k = t.k;
        write("pic.pcx", data, size);
        const std::uint32_t space = mem_free_space(k);
        res_op_load_picture(k, "pic.pcx");
        const ResFound f = res_find(k, "pic");
        if (f.block != 0) {
            Memory& m = k.mem;
            check(size >= 128);
            const Addr item = f.block + 20;
            const std::uint32_t w = m.get(item, ImageItem::width), h = m.get(item, ImageItem::height);
            check(m.u32(f.block) == w * h + 1040);
            res_unload(k, "pic", 0);
        }
        settle(space);
    }
};

}  // namespace

ORVANE_FUZZ_HARNESS(Pictures)
