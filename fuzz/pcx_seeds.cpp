// The picture target's starting corpus: small pictures from the builder and
// the ImageMagick fixture.
#include <filesystem>

#include "fuzz/harness.h"
#include "tests/support/program_builder.h"

using namespace orvane::test;

int main(int argc, char** argv) {
    orvane::fuzz::Seeds seeds(argc, argv);
    if (!seeds) return 2;
    const auto put = [&](const Bytes& b) { seeds.put(b); };
    Bytes pal(768);
    // The cast wraps at 256, so entry 100 holds 44, 45, 46.
    for (int i = 0; i < 768; ++i) pal[i] = static_cast<std::uint8_t>(i);
    put(make_pcx(1, 1, Bytes{5}, pal));
    Bytes px(16 * 9);
    // The run of 200s covers four rows and six pixels of the fifth, so it crosses row ends.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i < 70 ? 200 : i * 7);
    put(make_pcx(16, 9, px, pal));
    // PCX run coding reads a byte with both top bits set as a count, so 0xC3 can't stand as a bare
    // pixel.
    put(make_pcx(100, 2, Bytes(200, 0xC3), pal));
    // Without overwrite_existing, a second run into the same directory would throw here.
    std::filesystem::copy_file(std::filesystem::path(ORVANE_FIXTURES) / "magick.pcx", seeds.dir() / "magick",
                               std::filesystem::copy_options::overwrite_existing);
    return 0;
}
