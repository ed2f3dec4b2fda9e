/*
 * Loads programs, texts and pictures from a test directory into a real kernel and checks what
 * arrives, what is refused and what an unload leaves behind. Tests write files, load them by name,
 * then read raw blocks and records from the arena and count the linked lists. Unloading closes
 * gaps, so raw addresses go stale, while handles and records still find their blocks. UnloadTest
 * adds a loaded main and two programs with running entities, to follow how entities are killed,
 * halted or moved along with their code.
 */
#include "kernel/resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "engine/image_item.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/entity_ops.h"
#include "kernel/obj.h"
#include "kernel/obj_state.h"
#include "kernel/program.h"
#include "sound/mixer.h"
#include "sound/voice.h"
#include "tests/support/arena_check.h"
#include "tests/support/program_builder.h"
#include "tests/support/test_host.h"

namespace orvane {
namespace {

using test::Bytes;
using test::GameDir;
using test::ProgramImage;
using test::TestKernel;

class ResourceTest : public ::testing::Test {
protected:
    // The directory is set before the kernel starts, and the arena is reset last, so a test begins
    // with empty lists.
    void SetUp() override {
        t.host.files.set_game_dir(dir.path());
        t.start();
        mem_reset_arena(k(), 32);
    }
    Kernel& k() { return t.k; }
    Memory& m() { return t.k.mem; }
    std::vector<KernelError>& errors() { return t.host.errors_; }
    // The name lies at offset 8 of a block. A full name of eight characters has no closing 0, so
    // the count has to end the loop as well.
    std::string name_of(Addr block) {
        std::string s;
        for (int i = 0; i < 8 && m().u8(block + 8 + i); ++i) s.push_back(static_cast<char>(m().u8(block + 8 + i)));
        return s;
    }
    // Walks from the list's head, which is not counted, to its end record, known by a next link
    // that points to itself.
    int resources() {
        int n = 0;
        const Addr head = mem_record(k(), Handle::RES_HEAD);
        for (Addr r = m().get(head, Handle::next); m().get(r, Handle::next) != r; r = m().get(r, Handle::next)) ++n;
        return n;
    }
    // The same walk over the entity list; main's own entity is part of the count.
    int entities() {
        int n = 0;
        const Addr head = mem_record(k(), Handle::ENT_HEAD);
        for (Addr r = m().get(head, Handle::next); m().get(r, Handle::next) != r; r = m().get(r, Handle::next)) ++n;
        return n;
    }
    // Sets load_mode to 0 first, the value used here for programs. A result of 0 means that
    // nothing was loaded.
    Addr load(const std::string& name) {
        k().load_mode = 0;
        return res_get(k(), name);
    }
    Addr spawn(Addr prog) { return ent_create(k(), prog, k().main_ctx); }

    GameDir dir;
    TestKernel t;
};

// The kernel is put into a used state first, with a second program and its entity, a scene chain
// and playing voices. The checks after res_load_main then prove a reset and not merely untouched
// start values.
TEST_F(ResourceTest, LoadingMainResetsTheKernelAndMakesTheMainEntity) {
    dir.write_program(ProgramImage("main").with_handles(5).with_vars(0x300).with_stack(128, 32));
    dir.write_program(ProgramImage("other"));
    const Addr other = load("other");
    ASSERT_NE(other, 0u);
    spawn(other);
    k().scene_chain = 0x1234;
    k().frame_period = 3;
    k().pointer_state = 1;
    // A voice still playing a sample of the old arena.
    for (const int i : {0, Voice::kEffectVoices}) m().set(snd_voice(k(), i), Voice::state, Voice::MIXED);
    res_load_main(k());
    for (int i = 0; i < Voice::kCount; ++i) EXPECT_EQ(m().get(snd_voice(k(), i), Voice::state), Voice::FREE) << i;

    EXPECT_TRUE(errors().empty());
    // The header asks for 5 handles and the kernel adds 16, which makes 21 records.
    EXPECT_EQ(k().arena.count, 5u + 16);
    EXPECT_EQ(resources(), 1);
    EXPECT_EQ(entities(), 1);
    EXPECT_EQ(res_find(k(), "other").record, 0u);
    EXPECT_EQ(k().scene_chain, 0u);
    EXPECT_EQ(k().frame_period, 0);
    EXPECT_EQ(k().pointer_state.load(), 0xFF);
    EXPECT_EQ(test::check_arena(k()), "");

    const Addr main = res_find(k(), "main").block;
    const Addr c = k().main_ctx;
    ASSERT_NE(c, 0u);
    // A handle is the record's number times 32, so record 7 has the handle 224.
    EXPECT_EQ(k().main_handle, 7u * 32);  // the program took the first record
    EXPECT_EQ(m().get(c, Entity::program), main);
    EXPECT_EQ(m().get(c, Entity::pc), main + ProgramImage::kHeader);
    EXPECT_EQ(m().get(c, Entity::flags), Entity::F_ACCEPTS);
    EXPECT_EQ(m().get(c, Entity::group), k().main_handle);
    EXPECT_EQ(m().get(c + Entity::kOwnObj, Obj::owner), k().main_handle);
    EXPECT_EQ(m().get(c, Entity::var_size), 0x300);
    EXPECT_EQ(m().get(c, Entity::obj_size), 0x60);
    // The entity's working areas lie below its address, so their offsets are negative: 64 bytes,
    // then a queue of 32, then a stack of 128. The stack starts at -96 and grows down to its limit
    // at -224. An empty stack has its position at the base, and an empty queue has equal read and
    // write offsets.
    EXPECT_EQ(m().get(c, Entity::stack_base), -(64 + 32));
    EXPECT_EQ(m().get(c, Entity::stack_pos), -(64 + 32));
    EXPECT_EQ(m().get(c, Entity::queue_read), -(64 + 32));
    EXPECT_EQ(m().get(c, Entity::queue_write), -(64 + 32));
    EXPECT_EQ(m().get(c, Entity::stack_limit), -(64 + 32 + 128));
    // With no arrays yet, the head of the entity's list links straight to the tail.
    EXPECT_EQ(m().get(c + Entity::kArrHead, Obj::list_next), c + Entity::kArrTail);
    // name_of() adds 8 to skip the start of a resource block, so 8 is taken off for a name that
    // begins at the given address.
    EXPECT_EQ(name_of(c + Entity::kOwnName - 8), "main");
    // The arena block begins at the stack limit, 224 bytes below the address used for the entity.
    EXPECT_EQ(mem_block(k(), mem_record(k(), 7)), c - (64 + 32 + 128));
}

// Each case stores a program under one file name with a possibly different name in its header. A
// mismatch is reported but does not stop the load, so a block is expected either way.
TEST_F(ResourceTest, NameCheckAgainstTheFileName) {
    struct Case {
        const char* file;
        const char* header;
        bool reported;
    } cases[] = {
        {"abc", "abc", false},
        {"abc", "abcd", true},           // the byte after the file name must be 0
        {"abc", "abd", true},
        {"abc", "ABC", true},            // names are compared exactly
        {"abcdefg", "abcdefgh", false},  // seven characters: the eighth is not tested
        {"abcdef", "abcdefg", true},
        {"abcdefgh", "abcdefgh", false},
        {"abcdefgh", "abcdefgX", true},
        {"toolongname", "toolongn", false},  // the first eight characters count
        {"toolongname", "toolongX", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        errors().clear();
        dir.write(std::string(c.file) + ".io", ProgramImage(c.header).build());
        const Addr b = load(c.file);
        EXPECT_NE(b, 0u);  // loaded all the same
        EXPECT_EQ(!errors().empty() && errors()[0] == KernelError::BadLoadName, c.reported);
        if (c.reported) {
            EXPECT_EQ(t.host.log_.back(), std::string("Error 50:incorrect entity/load name:") + c.file + ".io");
        }
        // Drops the program before the next case. One still loaded under the name of a later case
        // would be returned without reading the file, and the name check would not run.
        res_unload(k(), c.header, 0);
    }
}

TEST_F(ResourceTest, ALoadedProgramIsNotReadAgain) {
    dir.write_program(ProgramImage("prog"));
    const Addr a = load("prog");
    ASSERT_NE(a, 0u);
    // With the file gone, another attempt to read it would report an error, so the loads below can
    // succeed only from memory.
    std::filesystem::remove(dir.path() / "prog.io");
    EXPECT_EQ(load("prog"), a);
    res_op_load(k(), "prog");
    EXPECT_EQ(resources(), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ResourceTest, MissingFilesReportOpen) {
    EXPECT_EQ(load("nofile"), 0u);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], KernelError::Open);
    EXPECT_EQ(t.host.log_.back(), "Error 1:open : nofile.io");
    // A failed open must not leave a record in the resource list.
    EXPECT_EQ(resources(), 0);
}

TEST_F(ResourceTest, LongNamesOpenTheWholeFileAndKeepEightCharacters) {
    dir.write("toolongname.io", ProgramImage("toolongn").build());
    dir.write("longtextname.to", std::string("text"));
    // The file is written with a slash but loaded with a backslash, so the separator has to be
    // translated on opening, while the resource name keeps the backslash.
    dir.write("PICS/TITLE.PCX", test::make_pcx(2, 2, Bytes(4, 1), {}));
    struct Case {
        std::uint8_t mode;
        const char* string;
        const char* name;
    } cases[] = {
        {0, "toolongname", "toolongn"},
        {1, "longtextname", "longtext"},
        {2, "PICS\\TITLE.PCX", "PICS\\TIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string);
        errors().clear();
        const auto load_it = [&] {
            if (c.mode == 0) res_op_load(k(), c.string);
            else if (c.mode == 1) res_op_load_text(k(), c.string);
            else res_op_load_picture(k(), c.string);
        };
        // Counted anew for each case, because the resources of earlier cases stay loaded.
        const int before = resources();
        load_it();
        EXPECT_TRUE(errors().empty());
        const ResFound f = res_find(k(), c.name);
        ASSERT_NE(f.block, 0u);
        EXPECT_EQ(name_of(f.block), c.name);
        // The string's first eight bytes are the name: a second load finds it.
        load_it();
        EXPECT_EQ(resources(), before + 1);
    }
    // The name field holds eight bytes: the text and the picture's item slot
    // follow it untouched.
    EXPECT_EQ(m().u32(res_find(k(), "longtext").block + 16), 0x74786574u);  // "text"
    EXPECT_EQ(m().u32(res_find(k(), "PICS\\TIT").block + 16), 4u);
}

// Each case breaks one rule of the header. An image size of 0x3C = 60 is below the 64 header
// bytes, and sizes of 66 and 18 are not multiples of 4. In the last case both sizes are whole
// words but too large together: a stack of 0x7FF0 = 32752, a queue of 64 and 64 bytes more make
// 32880, past what a signed 16-bit offset can hold.
TEST_F(ResourceTest, BadProgramHeadersLoadNothing) {
    // A valid program with a before handler and two items, so that the fields spoiled below are
    // all in use.
    const auto base = [] {
        ProgramImage p("bad");
        p.before = Bytes{0x42};
        p.items = {Bytes{1, 2, 3, 4}, Bytes{5, 6, 7, 8}};
        return p;
    };
    // Header fields are stored lowest byte first.
    const auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Beside the report, a log line names the field that is wrong.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        const char* field;
    } cases[] = {
        {"image size below the header", [&](Bytes& b) { put32(b, 0, 0x3C); }, "image size 60 "},
        {"image size past the file", [&](Bytes& b) { put32(b, 0, static_cast<std::uint32_t>(b.size() + 4)); },
         "image size "},
        {"item count past the image", [&](Bytes& b) { b[0x3E] = 0xFF; b[0x3F] = 0x7F; }, "item count 32767 "},
        {"main code outside", [&](Bytes& b) { put32(b, 0x18, static_cast<std::uint32_t>(b.size())); },
         "main code offset "},
        {"main code before the image", [&](Bytes& b) { put32(b, 0x18, 0xFFFFFF00u); }, "main code offset -256 "},
        {"handler outside", [&](Bytes& b) { put32(b, 0x1C, 0x7FFFFFF0u); }, "before handler offset "},
        {"item slot outside", [&](Bytes& b) { put32(b, 0x44, 0x10000); }, "item 1 offset 65536 "},
        {"stack not in words", [&](Bytes& b) { b[0x34] = 66; }, "stack size 66 "},
        {"queue not in words", [&](Bytes& b) { b[0x36] = 18; }, "message queue size 18 "},
        {"header part past 16 bits", [&](Bytes& b) { b[0x34] = 0xF0; b[0x35] = 0x7F; b[0x36] = 0x40; },
         "pass 16-bit offsets"},
    };
    // Measured once before the loop: a refused load may cost neither a record nor arena space, so
    // each case has to end at this same figure.
    const std::uint32_t space = mem_free_space(k());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors().clear();
        Bytes img = base().build();
        c.spoil(img);
        dir.write("bad.io", img);
        EXPECT_EQ(load("bad"), 0u);
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().back(), KernelError::Read);
        // The line naming the bad field is logged before the general read error, so it is looked
        // for in the last place but one.
        const std::vector<std::string>& log = t.host.log_;
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.back(), "Error 13:read");
        EXPECT_TRUE(log[log.size() - 2].starts_with("bad.io header: ")) << log[log.size() - 2];
        EXPECT_NE(log[log.size() - 2].find(c.field), std::string::npos) << log[log.size() - 2];
        EXPECT_EQ(resources(), 0);
        EXPECT_EQ(mem_free_space(k()), space);
    }
    // The unspoiled image loads under the same name, which shows that the spoiled field was what
    // stopped the others.
    errors().clear();
    dir.write("bad.io", base().build());
    EXPECT_NE(load("bad"), 0u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ResourceTest, TextsKeepTheirNameBeforeTheDot) {
    dir.write("intro.to", std::string("Hello\r\nworld"));
    res_op_load_text(k(), "intro");
    const ResFound f = res_find(k(), "intro");
    ASSERT_NE(f.block, 0u);
    EXPECT_EQ(m().get(f.record, Handle::type), Handle::T_TEXT);
    // The stored size includes the 16 bytes before the text: 12 characters, with the carriage
    // return kept, make 28.
    EXPECT_EQ(m().u32(f.block), 12u + 16);
    EXPECT_EQ(m().u32(f.block + 4), 0u);
    EXPECT_EQ(name_of(f.block), "intro");
    EXPECT_EQ(m().u8(f.block + 16), 'H');
    EXPECT_EQ(m().u8(f.block + 16 + 11), 'd');
    // The text load must not leave its own mode behind, since 0 is the value that programs are
    // loaded with.
    EXPECT_EQ(k().load_mode, 0);
    res_op_load_text(k(), "intro");  // loaded already: nothing opened
    EXPECT_EQ(resources(), 1);
}

// The text is loaded first under the shared name. A search by name alone would find it and never
// load the program, so the search has to look at the type too.
TEST_F(ResourceTest, ProgramsAreNotFoundAsTextsOrPictures) {
    dir.write("shared.to", std::string("x"));
    dir.write_program(ProgramImage("shared"));
    res_op_load_text(k(), "shared");
    ASSERT_EQ(resources(), 1);
    res_op_load(k(), "shared");
    EXPECT_EQ(resources(), 2);
    const ResFound p = res_find_program(k(), "shared");
    ASSERT_NE(p.record, 0u);
    EXPECT_EQ(m().get(p.record, Handle::type), Handle::T_PROGRAM);
}

struct Decoded {
    std::uint32_t w = 0, h = 0;
    Bytes pixels, palette;
};

// Reads a picture back from the arena and checks its layout on the way: 16 bytes of block header,
// one slot whose value 4 leads to the item right behind it, w * h pixels in the item, then 256
// palette entries of three bytes.
Decoded picture_of(Kernel& k, Addr block) {
    Memory& m = k.mem;
    Decoded d;
    EXPECT_EQ(m.u32(block + 16), 4u);
    const Addr item = block + 20;
    EXPECT_EQ(m.u8(item), 1);
    d.w = m.get(item, ImageItem::width);
    d.h = m.get(item, ImageItem::height);
    d.pixels.resize(d.w * d.h);
    d.palette.resize(768);
    m.read(item + ImageItem::kPixels, d.pixels);
    m.read(item + ImageItem::kPixels + d.w * d.h, d.palette);
    EXPECT_EQ(m.u32(block), d.w * d.h + 1040);
    return d;
}

TEST_F(ResourceTest, PicturesDecodeTheImageMagickFixture) {
    // Binary mode matters: text mode may translate line ends on some platforms, which would damage
    // the pixel data.
    const auto slurp = [](const char* name) {
        std::ifstream f(std::string(ORVANE_FIXTURES) + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    dir.write("TITLE.PCX", slurp("magick.pcx"));
    const Bytes ppm = slurp("magick.ppm");
    res_op_load_picture(k(), "TITLE.PCX");
    ASSERT_TRUE(errors().empty());
    // The resource is named before the dot, so the same string finds nothing
    // and a second load reads the file again.
    const ResFound f = res_find(k(), "TITLE");
    ASSERT_NE(f.block, 0u);
    EXPECT_EQ(m().get(f.record, Handle::type), Handle::T_PICTURE);
    // The first eight bytes of the string are "TITLE.PC", which do not match the stored name
    // "TITLE", so a second resource appears.
    res_op_load_picture(k(), "TITLE.PCX");
    EXPECT_EQ(resources(), 2);

    const Decoded d = picture_of(k(), f.block);
    ASSERT_EQ(d.w, 100u);
    ASSERT_EQ(d.h, 12u);
    // The colour samples are the last 100 * 12 * 3 = 3600 bytes of the reference file, so its text
    // header need not be parsed.
    const std::size_t rgb = ppm.size() - d.w * d.h * 3;
    for (std::size_t i = 0; i < d.w * d.h; ++i) {
        // The picture holds palette indices and the reference holds colours, so the two are
        // compared through the palette, three bytes to an entry.
        const std::uint8_t p = d.pixels[i];
        for (int c = 0; c < 3; ++c) ASSERT_EQ(d.palette[p * 3 + c], ppm[rgb + i * 3 + c]) << "pixel " << i;
    }
}

TEST_F(ResourceTest, PictureRunsStopAtTheirRow) {
    // Row 0: a run of 6 in a row of 4 (the rest is dropped); row 1: single
    // bytes, one with its top bits set written as a run of 1.
    Bytes pcx = test::make_pcx(4, 2, Bytes(8, 0), {});
    // Keeps the 128-byte header and drops the encoded rows, which are then written by hand.
    pcx.resize(128);
    // 0xC6 0x07 is a run of six 7s, of which four fit the row. 0x01 and 0x02 stand for themselves.
    // 0xC5 has its top two bits set and would be taken for a run length, so it is written as 0xC1
    // 0xC5. The 0x0C at the end is the marker before the palette.
    for (std::uint8_t b : {0xC6, 0x07, 0x01, 0x02, 0xC1, 0xC5, 0x03, 0x0C}) pcx.push_back(b);
    Bytes pal(768);
    for (int i = 0; i < 768; ++i) pal[i] = static_cast<std::uint8_t>(i * 5);
    pcx.insert(pcx.end(), pal.begin(), pal.end());
    dir.write("runs.pcx", pcx);
    res_op_load_picture(k(), "runs.pcx");
    ASSERT_TRUE(errors().empty());
    const Decoded d = picture_of(k(), res_find(k(), "runs").block);
    EXPECT_EQ(d.pixels, (Bytes{7, 7, 7, 7, 1, 2, 0xC5, 3}));
    EXPECT_EQ(d.palette, pal);
}

TEST_F(ResourceTest, APaletteCutShortLoadsWithZerosForTheMissingBytes) {
    Bytes pal(768);
    // The values run from 1 to 251 and are never 0, so a 0 in the loaded palette can only be
    // filler.
    for (int i = 0; i < 768; ++i) pal[i] = static_cast<std::uint8_t>(i % 251 + 1);
    const Bytes full = test::make_pcx(16, 16, Bytes(256, 9), pal);
    struct Case {
        const char* what;
        std::size_t cut;  // bytes dropped from the file's end
    } cases[] = {{"the palette ends early", 100}, {"only the marker", 768}, {"nothing after the pixels", 769}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors().clear();
        // Removes the picture of the previous case, so that the search below cannot return it. In
        // the first case there is nothing to remove, and the unload has to pass without an error.
        res_unload(k(), "cut", 0);
        dir.write("cut.pcx", Bytes(full.begin(), full.end() - static_cast<std::ptrdiff_t>(c.cut)));
        res_op_load_picture(k(), "cut.pcx");
        EXPECT_TRUE(errors().empty());
        const Addr b = res_find(k(), "cut").block;
        ASSERT_NE(b, 0u);
        const Decoded d = picture_of(k(), b);
        EXPECT_EQ(d.pixels, Bytes(256, 9));
        // Palette bytes still in the file: cutting 100 leaves 668, cutting 768 leaves the marker
        // alone, and cutting 769 takes the marker too, so the last two both give 0.
        const std::size_t kept = c.cut >= 768 ? 0 : 768 - c.cut;
        EXPECT_EQ(Bytes(d.palette.begin(), d.palette.begin() + static_cast<std::ptrdiff_t>(kept)),
                  Bytes(pal.begin(), pal.begin() + static_cast<std::ptrdiff_t>(kept)));
        EXPECT_EQ(Bytes(d.palette.begin() + static_cast<std::ptrdiff_t>(kept), d.palette.end()), Bytes(768 - kept, 0));
    }
}

TEST_F(ResourceTest, BadPicturesLoadNothing) {
    Bytes huge(128 + 800, 0);
    // The fields hold the last column and row, one less than the size. 65,536 x 65,536 is 2 to the
    // power of 32, which wraps to 0 in 32 bits and would pass for an empty picture if it were not
    // caught.
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;  // 65,536 x 65,536
    Bytes big = huge;
    big[9] = 0x9C;  // 40,000 x 65,536: fits 32 bits, not the arena
    Bytes rows = test::make_pcx(16, 16, Bytes(256, 9), {});
    // 140 bytes leave the 128-byte header and 12 bytes of rows, too few for 16 rows.
    rows.resize(140);  // the pixels end early
    // The member data is a reference. Binding the temporary Bytes(60, 0) to it inside the braces
    // extends the temporary's life to that of the array, so it stays valid in the loop.
    struct Case {
        const char* file;
        const Bytes& data;
        KernelError error;
    } cases[] = {
        {"huge.pcx", huge, KernelError::ImpossibleMalloc},
        {"big.pcx", big, KernelError::ImpossibleMalloc},
        {"rows.pcx", rows, KernelError::Read},
        {"short.pcx", Bytes(60, 0), KernelError::Read},
    };
    // As with bad programs, a refused picture has to leave the free space and the resource list as
    // they were.
    const std::uint32_t space = mem_free_space(k());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        errors().clear();
        dir.write(c.file, c.data);
        res_op_load_picture(k(), c.file);
        ASSERT_FALSE(errors().empty());
        EXPECT_EQ(errors().back(), c.error);
        EXPECT_EQ(resources(), 0);
        EXPECT_EQ(mem_free_space(k()), space);
    }
}

TEST_F(ResourceTest, ItemLookupByNumber) {
    dir.write_program(ProgramImage("main").with_items({Bytes{1, 0, 0, 0}, Bytes{8, 0, 0, 0, 0, 0, 0, 0}}));
    res_load_main(k());
    const Addr prog = m().get(k().main_ctx, Entity::program);
    const ItemRef a = res_item_lookup(k(), prog, 1, KernelError::ItemTooBig);
    // Slots are four bytes each and start at 0x40, which puts the slot of item 1 at 0x44.
    EXPECT_EQ(a.slot, prog + 0x44);
    EXPECT_EQ(m().u8(a.item), 8);
    EXPECT_TRUE(errors().empty());
    // Two items have the numbers 0 and 1, so the count itself is the first number to be refused.
    const ItemRef none = res_item_lookup(k(), prog, 2, KernelError::ItemTooBig);
    EXPECT_EQ(none.item, 0u);
    EXPECT_EQ(errors().back(), KernelError::ItemTooBig);
    EXPECT_EQ(t.host.log_.back(), "Error 15:No d'item trop grand ITEM=2");
    // With from_main set, res_item reports a number past the count as EntItemTooBig.
    k().put->from_main = true;
    EXPECT_EQ(res_item(k(), 5).item, 0u);
    EXPECT_EQ(errors().back(), KernelError::EntItemTooBig);
}

// Sets up main, the program walker with two entities and the program other with one. Having an
// entity of another program lets a test check that an unload reaches no further than it should.
class UnloadTest : public ResourceTest {
protected:
    void SetUp() override {
        // The base set-up starts the kernel and has to come first. Loading main throws out other
        // programs and entities, so walker and other are loaded after it.
        ResourceTest::SetUp();
        dir.write_program(ProgramImage("main"));
        dir.write_program(ProgramImage("walker")
                               .with_code({0x01, 0x02, 0x03, 0x04, 0x05, 0x42})
                               .with_items({Bytes{1, 0, 0, 0, 0, 0, 0, 0}}));
        dir.write_program(ProgramImage("other"));
        res_load_main(k());
        walker = load("walker");
        other = load("other");
        // These are addresses at the time of creation. An unload can move the blocks, so tests
        // take the handles they need beforehand.
        w1 = spawn(walker);
        w2 = spawn(walker);
        o1 = spawn(other);
    }
    // The entity's own object names the entity as its owner, which gives the handle from an
    // address that is still current.
    std::uint32_t handle(Addr ctx) { return m().get(ctx + Entity::kOwnObj, Obj::owner); }
    // The handle of an entity that is gone leads to record 0.
    bool alive(std::uint32_t h) { return ent_handle_record(k(), h) != 0; }
    Addr walker = 0, other = 0, w1 = 0, w2 = 0, o1 = 0;
};

// Modes 0, 1 and 7 kill the program's entities; 1 sets the erase flag to 0, the other two to 1.
// Mode 2 keeps the entities alive but halted. The entity of the other program must survive in each
// mode.
TEST_F(UnloadTest, ModesKillOrHalt) {
    struct Case {
        std::uint32_t mode;
        bool killed;
        std::uint8_t erase;
    } cases[] = {{0, true, 1}, {1, true, 0}, {7, true, 1}, {2, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Builds the whole scene again, because the previous case has unloaded walker and may have
        // killed its entities.
        SetUp();
        const std::uint32_t h1 = handle(w1), h2 = handle(w2), ho = handle(o1);
        // Neither 0 nor 1, so the check below shows that the unload really wrote the flag.
        k().obj_erase_flag = 0xAA;
        res_unload(k(), "walker", c.mode);
        EXPECT_EQ(res_find(k(), "walker").record, 0u);
        EXPECT_EQ(k().unloaded_flag, 1);
        EXPECT_EQ(alive(h1), !c.killed);
        EXPECT_EQ(alive(h2), !c.killed);
        EXPECT_TRUE(alive(ho));
        if (c.killed) EXPECT_EQ(k().obj_erase_flag, c.erase);
        else EXPECT_TRUE(m().get(mem_object(k(), ent_handle_record(k(), h1)), Entity::state) & Entity::HALT);
        EXPECT_EQ(test::check_arena(k()), "");
    }
}

TEST_F(UnloadTest, UnloadingAllKeepsMain) {
    dir.write("intro.to", std::string("text"));
    res_op_load_text(k(), "intro");
    const std::uint32_t ho = handle(o1);
    // Four resources are loaded at this point, the three programs and the text; main and its one
    // entity must be what remains.
    res_unload(k(), "", UNLOAD_ALL | 1);
    EXPECT_EQ(resources(), 1);
    EXPECT_NE(res_find(k(), "main").record, 0u);
    EXPECT_FALSE(alive(ho));
    EXPECT_EQ(entities(), 1);
    EXPECT_EQ(test::check_arena(k()), "");
}

TEST_F(UnloadTest, APictureNamedLikeAProgramKillsItsEntities) {
    dir.write("walker.pcx", test::make_pcx(2, 2, Bytes(4, 1), {}));
    const std::uint32_t h1 = handle(w1), ho = handle(o1);
    res_op_load_picture(k(), "walker.pcx");
    ASSERT_EQ(resources(), 4);
    res_unload(k(), "walker", 0);  // finds the picture, the newest of the name
    EXPECT_FALSE(alive(h1));
    EXPECT_TRUE(alive(ho));
    // The picture was unloaded and the program stays, yet its entity is gone: entities are matched
    // by the name of their program, not by the block that was dropped.
    EXPECT_NE(res_find_program(k(), "walker").record, 0u);
}

// A halted entity holds several addresses inside its program: the code position, the checkpoint, a
// stacked return address, and an object's item and key pose. After a reload at another place each
// must point to the same offset within the new block.
TEST_F(UnloadTest, HaltThenReloadResumesAtTheSamePosition) {
    const std::uint32_t h = handle(w1);
    Memory& mm = m();
    const Addr c = w1;
    const Addr item = res_item_lookup(k(), walker, 0, KernelError::ItemTooBig).item;
    // Mid-script: three bytes into the main code, a return address on the
    // stack and a checkpoint, and an object showing the program's item.
    mm.set(c, Entity::pc, mm.get(c, Entity::pc) + 3);
    mm.set(c, Entity::checkpoint_pc, walker + 0x40 + 1);
    const std::int16_t base = mm.get(c, Entity::stack_base);
    // The stack grows down, so one entry of four bytes puts the position at base - 4.
    mm.set(c, Entity::stack_pos, static_cast<std::int16_t>(base - 4));
    mm.put32(c + static_cast<Addr>(base - 4), walker + 0x40 + 2);
    const Addr arr = c + 0x80;
    // An array of two objects: the first points into walker, the second does not, so the test can
    // tell moving the program's own addresses from moving whatever is there.
    mm.set(arr, Obj::count, std::uint8_t{2});
    mm.set(arr, Obj::kind, Obj::K_SHAPE);
    mm.set(arr, Obj::item, item);
    mm.set(arr, Obj::key_pose, item + 4);
    mm.set(arr + Obj::kSize, Obj::kind, Obj::K_IMAGE);
    mm.set(arr + Obj::kSize, Obj::item, Addr{0x1000});  // not the program's: not marked
    {
        // Links the array between head and tail in both directions, so that it belongs to the
        // entity's list like any other.
        const Addr head = c + Entity::kArrHead, tail = c + Entity::kArrTail;
        mm.set(arr, Obj::list_prev, head);
        mm.set(arr, Obj::list_next, tail);
        mm.set(head, Obj::list_next, arr);
        mm.set(tail, Obj::list_prev, arr);
    }
    // Kept as an offset, since the address itself means nothing once the program is loaded
    // elsewhere.
    const std::uint32_t pc_off = mm.get(c, Entity::pc) - walker;

    res_unload(k(), "walker", 2);
    // Closing the gap may have moved the entity, so its address is looked up again through the
    // handle.
    Addr ctx = mem_object(k(), ent_handle_record(k(), h));
    EXPECT_TRUE(mm.get(ctx, Entity::state) & Entity::HALT);
    EXPECT_TRUE(mm.get(ctx + 0x80, Obj::draw_flags) & Obj::DF_RELOAD);
    EXPECT_FALSE(mm.get(ctx + 0x80 + Obj::kSize, Obj::draw_flags) & Obj::DF_RELOAD);

    dir.write("pad.to", std::string(5000, 'x'));  // so that the reload lands elsewhere
    res_op_load_text(k(), "pad");
    res_op_load(k(), "walker");
    const Addr nw = res_find_program(k(), "walker").block;
    ASSERT_NE(nw, 0u);
    // At the old address the comparisons below would hold even if nothing had been adjusted.
    ASSERT_NE(nw, walker);
    ctx = mem_object(k(), ent_handle_record(k(), h));
    EXPECT_FALSE(mm.get(ctx, Entity::state) & Entity::HALT);
    EXPECT_EQ(mm.get(ctx, Entity::program), nw);
    EXPECT_EQ(mm.get(ctx, Entity::pc), nw + pc_off);
    EXPECT_EQ(mm.get(ctx, Entity::checkpoint_pc), nw + 0x40 + 1);
    // base counts from the entity, so it still finds the stack entry after the entity has moved.
    EXPECT_EQ(mm.u32(ctx + static_cast<Addr>(base - 4)), nw + 0x40 + 2);
    // The old offset added to the new start; walker is used here as a plain number, as its block
    // no longer exists.
    EXPECT_EQ(mm.get(ctx + 0x80, Obj::item), item - walker + nw);
    EXPECT_EQ(mm.get(ctx + 0x80, Obj::key_pose), item + 4 - walker + nw);
    EXPECT_FALSE(mm.get(ctx + 0x80, Obj::draw_flags) & Obj::DF_RELOAD);
    EXPECT_EQ(mm.get(ctx + 0x80 + Obj::kSize, Obj::item), 0x1000u);
    // The second walker was halted too and is back as well.
    EXPECT_FALSE(mm.get(mem_object(k(), ent_handle_record(k(), handle(w2) )), Entity::state) & Entity::HALT);
}

TEST_F(UnloadTest, TheRunningCodeMovesWithItsProgram) {
    // "other" was loaded after "walker", so it lies lower; unloading walker
    // moves other up, and an entity of other that runs the unload follows.
    const Addr rec = ent_handle_record(k(), handle(o1));
    k().cur_entity = rec;
    const Addr pc_before = m().get(o1, Entity::pc);
    // The kernel keeps the running position apart from the one stored in the entity. Both have to
    // move with the code, or execution would go on at the wrong bytes.
    k().pc = pc_before + 2;
    // Read while walker's record still exists. The program other rises by exactly this size: the
    // entities that die with walker were made later and lie lower, so removing them does not shift
    // it.
    const std::uint32_t s = m().get(res_find(k(), "walker").record, Handle::size);
    res_op_unload(k(), "walker", 0);
    EXPECT_EQ(m().get(mem_object(k(), rec), Entity::pc), pc_before + s);
    EXPECT_EQ(k().pc, pc_before + 2 + s);
}

}  // namespace
}  // namespace orvane
