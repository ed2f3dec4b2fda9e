/*
 * Lays out program images, keeps a temporary game directory on disk and encodes PCX pictures.
 * build() reserves the header and item slots first, then appends code blocks and items, filling in
 * each offset field as its part lands; the total size goes in last. GameDir creates a unique
 * directory, writes and reads files under it by name, and removes the whole tree when destroyed.
 */
#include "tests/support/program_builder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::test {

namespace {

// Low byte first; the bytes must already exist, as nothing is grown here.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
void align4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}

}  // namespace

Bytes ProgramImage::build() const {
    Bytes b(code_offset(), 0);
    for (std::size_t i = 0; i < name.size() && i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(name[i]);
    b[7] = flags;
    put16(b, 0x10, extra_handles);
    put32(b, 0x30, var_size);
    put16(b, 0x34, stack);
    put16(b, 0x36, queue);
    put16(b, 0x3E, static_cast<std::uint32_t>(items.size()));

    const auto place = [&](std::size_t field, const Bytes& code) {
        const std::size_t at = b.size();
        b.insert(b.end(), code.begin(), code.end());
        // Offsets count from the field itself: with no items, the main code lands at 0x40 and the
        // field at 0x18 holds 0x28.
        put32(b, field, static_cast<std::uint32_t>(at - field));
    };
    place(0x18, main_code);
    if (before) place(0x1C, *before);
    if (after) place(0x20, *after);
    if (message) place(0x24, *message);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items start on 4-byte boundaries; code blocks follow one another unpadded.
        align4(b);
        place(kHeader + 4 * i, items[i]);
    }
    align4(b);
    put32(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
}

GameDir::GameDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl then holds the real path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
}

GameDir::~GameDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal there instead of throwing from the
    // destructor.
    std::filesystem::remove_all(dir_, ec);
}

void GameDir::write(const std::string& name, const Bytes& data) const {
    const auto p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void GameDir::write(const std::string& name, const std::string& text) const {
    write(name, Bytes(text.begin(), text.end()));
}

Bytes GameDir::read(const std::string& name) const {
    std::ifstream f(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes make_pcx(std::uint16_t width, std::uint16_t height, const Bytes& pixels, const Bytes& palette) {
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    put16(b, 8, width - 1u);
    put16(b, 10, height - 1u);
    put16(b, 12, width);
    put16(b, 14, height);
    b[65] = 1;
    put16(b, 66, width);
    put16(b, 68, 1);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + y * width;
        for (std::size_t x = 0; x < width;) {
            // A run stops at the row's end and at 63, the most that the count's 6 bits hold.
            std::size_t run = 1;
            while (x + run < width && run < 63 && row[x + run] == row[x]) ++run;
            // A byte with both top bits set would read as a count, so even a single one is written
            // as a run: 0xC5 becomes 0xC1 0xC5.
            if (run > 1 || (row[x] & 0xC0) == 0xC0) {
                b.push_back(static_cast<std::uint8_t>(0xC0 | run));
                b.push_back(row[x]);
            } else {
                b.push_back(row[x]);
            }
            x += run;
        }
    }
    b.push_back(0x0C);
    b.insert(b.end(), palette.begin(), palette.end());
    // Fills a short palette with zeros up to 768 bytes; a longer one is kept whole.
    b.resize(b.size() + (768 - std::min<std::size_t>(768, palette.size())), 0);
    return b;
}

}  // namespace orvane::test
