// Programs, texts and pictures in the arena's top pool, found by an
// 8-byte name that the three share.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kernel/kernel.h"

namespace orvane {

using ResName = std::array<std::uint8_t, 8>;

// A name as the lookup sees it: its first 8 bytes, zero after its end.
ResName res_name(std::string_view s);
// The name a text or picture keeps: the characters before the first '.'.
ResName res_base_name(std::string_view s);

struct ResFound {
    Addr record = 0;
    Addr block = 0;
};

ResFound res_find(Kernel& k, std::string_view name);
// Where a program is required, a text or picture of the name is not one.
ResFound res_find_program(Kernel& k, std::string_view name);
Addr res_get(Kernel& k, std::string_view name);
Addr res_load_file(Kernel& k, std::string_view name);
void res_load_main(Kernel& k);
void res_reset_kernel(Kernel& k, std::uint16_t extra_handles);

struct ItemRef {
    Addr slot = 0;
    Addr item = 0;
    Addr program = 0;  // the image the item was found in
};

// Item n of a program; err is reported when n is out of range.
ItemRef res_item_lookup(Kernel& k, Addr program, std::uint32_t n, KernelError err);
// The common entry: the running entity's program, or "main" when the
// main-program switch is set.
ItemRef res_item(Kernel& k, std::uint32_t n);

inline constexpr std::uint32_t UNLOAD_ALL = 0x100;
void res_unload(Kernel& k, std::string_view name, std::uint32_t mode);
void res_relocate_entities(Kernel& k, Addr program);
// Halts the entity at `ctx` until its program `prog` is back, marking its
// objects whose items lie in the program for the rebase.
void res_halt_for_reload(Kernel& k, Addr ctx, Addr prog);

// Opcode bodies, after their operands were evaluated.
void res_op_load(Kernel& k, std::string_view name);
void res_op_load_text(Kernel& k, std::string_view name);
void res_op_load_picture(Kernel& k, std::string_view name);
void res_op_unload(Kernel& k, std::string_view name, std::int32_t mode);
void res_op_discard_image(Kernel& k, std::int32_t item, std::int32_t unused);

// The screenshot of the debug key 's', taken before a program load.
void con_screenshot(Kernel& k);

}  // namespace orvane
