// The program loader on any file: whatever the image holds, loading it
// either refuses it with a report or leaves a program whose every offset lies
// inside it; an entity of it can be made and the unload leaves the arena whole.
#include "fuzz/harness.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/program.h"
#include "kernel/resource.h"
#include "tests/support/arena_check.h"

namespace {

using namespace orvane;
using fuzz::check;

struct Loader : fuzz::Harness {
    Loader() : Harness("loader") { mem_reset_arena(t.k, 16); }

    void run(const std::uint8_t* data, std::size_t size) {
        Kernel& k = t.k;
        write("prog.io", data, size);
        const std::uint32_t space = mem_free_space(k);
        k.load_mode = 0;
        const Addr prog = res_get(k, "prog");
        if (prog != 0) {
            Memory& m = k.mem;
            const std::uint32_t image = m.get(prog, Program::image_size);
            check(image <= size);
            const Addr code = Program::resolve(m, prog, Program::main_code);
            check(code >= prog && code < prog + image);
            if (const Addr ctx = ent_create(k, prog, 0); ctx != 0) {
                check(m.get(ctx, Entity::pc) == code);
                res_unload(k, "prog", 1);
            } else {
                res_unload(k, "prog", 0);
            }
        }
        settle(space);
    }
};

}  // namespace

ORVANE_FUZZ_HARNESS(Loader)
