// The functions that differ between the two game programs: the accelerated
// build (_hwg) and the software build (_start). Each program's main fills
// one Variant and hands it to the kernel; nothing else chooses between the
// twins, so neither program links the other's renderer.
#pragma once

#include <array>
#include <cstdint>

namespace orvane {

struct Kernel;
namespace host {
struct GameHost;
struct HostServices;
}  // namespace host

struct Variant {
    const char* program = nullptr;  // "_hwg" or "_start"

    // The program's start-up (its command line; the exit status) and
    // shutdown, and the host services they start and stop.
    int (*start)(host::GameHost& h, int argc, const char* const* argv) = nullptr;
    bool (*shutdown)(host::GameHost& h) = nullptr;
    const host::HostServices* services = nullptr;

    // The kernel's twins: the frame's display pass and the system query.
    void (*display_frame)(Kernel& k) = nullptr;
    std::uint32_t (*system_query)(Kernel& k, std::uint32_t code) = nullptr;

    // The 2-D writers' colour tables and the screen services.
    void (*build_colour_tables)(Kernel& k) = nullptr;
    void (*set_screen_mode)(Kernel& k, std::uint32_t mode) = nullptr;

    // A light record from a light item (rec, item): the software build takes
    // its intensity from the item's colour.
    void (*init_light)(Kernel& k, std::uint32_t rec, std::uint32_t item) = nullptr;
};

// Every slot, for the check that a program's record is complete.
template <class Fn>
void variant_for_each_slot(const Variant& v, Fn&& fn) {
    fn("start", v.start != nullptr);
    fn("shutdown", v.shutdown != nullptr);
    fn("services", v.services != nullptr);
    fn("display_frame", v.display_frame != nullptr);
    fn("system_query", v.system_query != nullptr);
    fn("build_colour_tables", v.build_colour_tables != nullptr);
    fn("set_screen_mode", v.set_screen_mode != nullptr);
    fn("init_light", v.init_light != nullptr);
}

}  // namespace orvane
