// Object records that tests lay out by hand in an entity's variables.
#pragma once

#include "kernel/kernel.h"
#include "kernel/obj.h"
#include "kernel/scene.h"

namespace orvane::test {

// An empty Scene at sc, chained into the kernel's list of scenes.
inline void make_scene(Kernel& k, Addr sc) {
    Memory& m = k.mem;
    const Addr head = sc + Scene::kHead, tail = sc + Scene::kTail;
    m.set(head, Obj::ring_prev, Addr{0});
    m.set(head, Obj::ring_next, tail);
    m.set(tail, Obj::ring_prev, head);
    m.set(tail, Obj::ring_next, tail);
    m.set(sc, Scene::chain_next, k.scene_chain);
    k.scene_chain = sc;
}

}  // namespace orvane::test
