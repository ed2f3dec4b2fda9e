// The software build's movie twins: its movies always decode into the 8-bit
// work screen as palette indexes, one byte a movie pixel in every mode, and
// their colours reach the display palette when each frame is shown.
#include "engine/fli.h"
#include "engine/fli_decode.h"
#include "engine/fli_state.h"
#include "kernel/film.h"
#include "kernel/kernel.h"
#include "softbuild/soft.h"

namespace orvane {

void fli_start_8bit(Kernel& k) { fli_begin(k, true); }

// No doubled rows in the 320-wide modes: a movie wider than the mode is cut
// to it.
void fli_read_header_8bit(Kernel& k, const std::uint8_t* header) { fli_place_movie(k, header, 1, 1); }

void fli_color64_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_colour_packets(k, data, length, 0, 2, false);
}
void fli_color256_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_colour_packets(k, data, length, 2, 0, false);
}
void fli_delta_lc_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_delta_lc_as<std::uint8_t>(*k.fli, data, length);
}
void fli_delta_ss2_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_delta_ss2_as<std::uint8_t>(*k.fli, data, length);
}
void fli_black_8bit(Kernel& k, const std::uint8_t*, std::uint32_t) { fli_black_as<std::uint8_t>(*k.fli); }
// Flag 0x01 lays the movie over the screen: index 0 shows what lies below.
void fli_brun_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    const FliState& s = *k.fli;
    fli_brun_as<std::uint8_t>(s, data, length, (s.flags & Film::TINT) != 0);
}
void fli_copy_8bit(Kernel& k, const std::uint8_t* data, std::uint32_t length) {
    fli_copy_as<std::uint8_t>(*k.fli, data, length);
}
void fli_clear_8bit(Kernel& k) { fli_clear_target(k); }

}  // namespace orvane
