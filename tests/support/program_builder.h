// Builds compiled-program images (".io") and other game files for tests and
// samples: the header with its self-relative offsets, the item slots, code
// and items as byte blobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;

struct ProgramImage {
    explicit ProgramImage(std::string n = "") : name(std::move(n)) {}
    ProgramImage& with_handles(std::uint16_t c) { extra_handles = c; return *this; }
    ProgramImage& with_vars(std::uint32_t v) { var_size = v; return *this; }
    ProgramImage& with_stack(std::uint16_t s, std::uint16_t q) { stack = s; queue = q; return *this; }
    ProgramImage& with_code(Bytes c) { main_code = std::move(c); return *this; }
    ProgramImage& with_before(Bytes c) { before = std::move(c); return *this; }
    ProgramImage& with_after(Bytes c) { after = std::move(c); return *this; }
    ProgramImage& with_message(Bytes c) { message = std::move(c); return *this; }
    ProgramImage& with_items(std::vector<Bytes> i) { items = std::move(i); return *this; }

    std::string name;  // up to 8 characters
    std::uint16_t extra_handles = 0;
    std::uint8_t flags = 0;
    Bytes main_code = {0x42};  // yield
    std::optional<Bytes> before, after, message;
    std::uint32_t var_size = 0x100;
    std::uint16_t stack = 64, queue = 16;
    std::vector<Bytes> items;

    Bytes build() const;

    // Offsets of the parts inside the built image, for tests that poke it.
    static constexpr std::uint32_t kHeader = 0x40;
    std::uint32_t code_offset() const { return kHeader + 4 * static_cast<std::uint32_t>(items.size()); }
};

// A game directory (and optionally a CD directory) that lives as long as
// the object; files are written into it by name.
class GameDir {
public:
    GameDir();
    ~GameDir();
    GameDir(const GameDir&) = delete;
    GameDir& operator=(const GameDir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    void write(const std::string& name, const Bytes& data) const;
    void write(const std::string& name, const std::string& text) const;
    void write_program(const ProgramImage& p) const { write(p.name + ".io", p.build()); }
    Bytes read(const std::string& name) const;

private:
    std::filesystem::path dir_;
};

// An 8-bit PCX file: run-length rows, then 0x0C and the 768 palette bytes.
Bytes make_pcx(std::uint16_t width, std::uint16_t height, const Bytes& pixels, const Bytes& palette);

}  // namespace orvane::test
