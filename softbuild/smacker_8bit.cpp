// The software build's Smacker movies: played as the accelerated build
// plays them, their palette indexes drawn into the 8-bit display as they
// are and their palette set on it: black before a frame that brings a
// palette is decoded, the movie's 256 colours after it (8-bit components,
// taken as they are), entry 0 black. The message step is the software
// build's, which applies a palette that waits.
#include "host/smacker.h"
#include "softbuild/display_8bit.h"
#include "softbuild/soft.h"

namespace orvane {

std::int32_t Wplaysmk_8bit(Kernel& k) {
    host::SmkServices s = host::smk_services(k);
    s.index8 = true;
    if (host::Display8bit* d = host::display_8bit_of(k)) {
        s.palette = [d](const std::array<std::uint32_t, 256>* colours) {
            host::DdPalette p{};
            if (colours != nullptr)
                for (std::size_t i = 1; i < p.size(); ++i) {
                    const std::uint32_t c = (*colours)[i];
                    p[i] = {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                            static_cast<std::uint8_t>(c), 0};
                }
            d->set_entries(p);
            d->DDapplypalette();
        };
    }
    return host::smk_play(k, s);
}

}  // namespace orvane
