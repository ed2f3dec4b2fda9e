#include "kernel/error.h"

#include <array>
#include <string>

#include "kernel/arena.h"
#include "kernel/debug.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/expr.h"
#include "kernel/input.h"
#include "kernel/kernel.h"

namespace orvane {

namespace {

// The stored messages, code page 437: a blank pair in 03 and 0x82 for the
// accented e are part of the text. Entry 53 is the empty string.
constexpr std::array<std::string_view, kErrorMessages> kMessages = {
    "...",  // 00
    "open : ",  // 01
    "not enough handle",  // 02
    "Erreur  fatale,microprocesseur fondu",  // 03
    "Erreur fatale, l'ecran va exploser",  // 04
    "trop d'entites vivantes",  // 05
    "programme main attendu",  // 06
    "write",  // 07
    "create",  // 08
    "del",  // 09
    "insert face overflow",  // 0A
    "program memory overflow",  // 0B
    "entity memory overflow",  // 0C
    "read",  // 0D
    "close",  // 0E
    "No d'item trop grand",  // 0F
    "No d'item ent trop grand",  // 10
    "No de musique trop grand",  // 11
    "Interdit : Vecteur pour forme",  // 12
    "trop de programmes d'entites",  // 13
    "Interdit:vecteur multiple",  // 14
    "Live without load : ",  // 15
    "d\x82" "bordement de FENLIST",  // 16
    "index tableau n\x82" "gatif",  // 17
    "index tableau trop grand",  // 18
    "near/view/approach interdit",  // 19
    "pointeur tableau non alloue",  // 1A
    "him invalid - read/short -",  // 1B
    "him for killed - read/short -",  // 1C
    "him invalid - read/int -",  // 1D
    "him for killed - read/int -",  // 1E
    "him invalid - write/short -",  // 1F
    "him for killed - write/short -",  // 20
    "him invalid - write/int -",  // 21
    "him for killed - write/int -",  // 22
    "Impossible malloc",  // 23
    "Incorrect mfree",  // 24
    "String too long for obj",  // 25
    "Put overflow for obj",  // 26
    "Incorrect entry for obj",  // 27
    "Entity stack overflow",  // 28
    "Entity stack is empty",  // 29
    "Too many rooms",  // 2A
    "him invalid - read/long -",  // 2B
    "him for killed - read/long -",  // 2C
    "him invalid - write/long -",  // 2D
    "him for killed - write/long -",  // 2E
    "scsky entity killed",  // 2F
    "him for killed - in getobj -",  // 30
    "him invalid - in getobj -",  // 31
    "incorrect entity/load name:",  // 32
    "entity for proc not loaded:",  // 33
    "call to invalid proc",  // 34
    "",  // 35
};

}  // namespace

std::string_view con_error_message(int n) {
    if (n < 0 || n >= kErrorMessages) return {};
    return kMessages[static_cast<std::size_t>(n)];
}

void con_report_error(Kernel& k, KernelError n, std::int32_t item) {
    const int code = static_cast<int>(n);
    // The background turns red and stays so until the next palette change.
    if (const Addr p = pal_displayed(k); p != 0) k.mem.put8(p, 32);
    spr_build_colour_tables(k);
    // The name that caused the error moves to the second accumulator.
    expr_swap(k.str_a, k.str_b);

    std::string line = "Error " + std::to_string(code) + ":" + std::string(con_error_message(code));
    if (code == 0x01 || code == 0x32) line += k.file_name;  // the last name given to file_open
    if (n == KernelError::LiveWithoutLoad || n == KernelError::ProcNotLoaded) line += expr_string(k, k.str_b);
    const bool item_error = code >= 0x0F && code <= 0x11;
    // The him errors show the handle that failed the check.
    const bool him_error = (code >= 0x1B && code <= 0x22) || (code >= 0x2B && code <= 0x2E) || code == 0x30 ||
                           code == 0x31;
    if (him_error && item >= 0) {
        line += ' ';
        line += std::to_string(item);
    }

    // An entity that is no longer alive is shown as none.
    const Addr rec = k.cur_entity != 0 ? ent_handle_record(k, k.cur_entity - k.arena.table) : 0;
    if (rec != 0) {
        Memory& m = k.mem;
        const Addr ctx = mem_object(k, rec);
        con_print_at(k, 0, 0, line);
        con_print_at(k, 0, 1, "  TYP:" + con_entity_name(k, ctx));
        con_print_at(k, 0, 2, "  ENT:" + std::to_string(ent_script_handle(k, rec)));
        con_print_at(k, 0, 3, "  POS:" + std::to_string(k.pc - m.get(ctx, Entity::program)));
        con_print_at(k, 0, 4, " BASE=" + std::to_string(ctx) + (ctx == k.main_ctx ? " (main) " : ""));
        if (item_error) con_print_at(k, 0, 5, " ITEM=" + std::to_string(item));
    } else {
        con_print_at(k, 0, 0, line + "?????");
        con_print_at(k, 0, 2, "  ENT:?????");
    }
    // The log keeps one line per report: line 0, with the item number that
    // the screen shows below it.
    if (item_error && item >= 0) line += " ITEM=" + std::to_string(item);
    k.host->log(line);

    k.host->error_reported(n);
    for (;;) {
        const std::uint8_t key = key_wait(k);
        if (key == KEY_ESC) vm_abort(k);
        if (key == KEY_ENTER) return;
    }
}

}  // namespace orvane
