/*
 * Checks the 18-byte setup record from two sides: the setup program's reader and writer, and the
 * game's own reader, which follow different rules about which records count. Tables of altered
 * copies of the template go through both readers in memory, and a sweep writes each offered choice
 * and reads it back. The game's side also takes a probe of the wave device, because the sound
 * value it ends up with depends on both the record and the device. The fixture tests at the end
 * repeat the path through "_start.stp" in a temporary game directory, using one file service for
 * saving and loading.
 */
#include "setup/setup_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/dos.h"
#include "host/setup_read.h"

namespace orvane {
namespace {

namespace R = SetupRecord;
using host::LaunchEffect;
using host::WaveProbe;
using setup::SetupChoices;

const std::string kTemplate(R::kTemplate);

// Takes the string by value, so the shared template is never altered. Calls nest to change several
// bytes: with(16, 'X', with(13, 'A')) breaks the C tag of a record whose keyboard is already 'A'.
// An offset past the end throws instead of growing the string.
std::string with(std::size_t at, char c, std::string s = kTemplate) {
    s.at(at) = c;
    return s;
}

// Launches the game is expected to derive from the renderer byte. In the tables below kHere0
// belongs to a valid record with '0'; kHere1 answers '1', characters that name no renderer such as
// '9' and '/', and a record the game ignores.
const LaunchEffect kHere0{"", '0', false};
const LaunchEffect kHere1{"", '1', true};
const LaunchEffect kHwa{"_hwa.exe", '1', true};
const LaunchEffect kHwb{"_hwb.exe", '1', true};
const LaunchEffect kHwg{"_hwg.exe", '1', true};

// Every row read by both readers. After the file: valid for the game, for
// setup; then the sound, the renderer (the game's launch, setup's row) and
// the CD class, each as the game and then as setup reads it. The game reads
// on a device that plays 16-bit stereo, so that its sound value is the
// record's own, or 'S' from the probe when the record is ignored. The setup
// columns are blank ('-', -1) when the record does not count for it.
TEST(SetupRecord, EachReaderByItsOwnRule) {
    // The readers number things differently. The game's CD class counts from 0, so '3' reads as 2,
    // while setup keeps the character '3'. They also fall back differently: for '0' or '5' the
    // game takes 1, the class of '2', but setup takes '3'. Setup's renderer row is a position in
    // its list: '8' is row 0, '3' is row 1, and the other renderers in the table land on row 2.
    struct Case {
        const char* what;
        std::string file;
        bool game_valid, setup_valid;
        char game_sound, setup_sound;
        LaunchEffect game_renderer;
        int setup_row;
        int game_cd;
        char setup_cd;
    } cases[] = {
        {"template",             kTemplate,               true,  true,  'S', 'S', kHere0, 2,  1,  '2'},
        {"tag R",                with(0, 'X'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag V",                with(2, 'X'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag S",                with(4, 'X'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag P",                with(6, 'X'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag J",                with(8, 'X'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag M",                with(10, 'X'),           false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag K",                with(12, 'X'),           false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"tag T",                with(14, 'X'),           false, false, 'S', '-', kHere1, -1, -1, '-'},
        // The setup program never looks at the C tag; the game drops the lot.
        {"tag C",                with(16, 'X'),           false, true,  'S', 'S', kHere1, 2,  -1, '2'},
        {"fixed values",         "RxVxSSPxJ0MxKQT0C2",    true,  true,  'S', 'S', kHere0, 2,  1,  '2'},
        {"sound N",              with(5, 'N'),            true,  true,  'N', 'N', kHere0, 2,  1,  '2'},
        // 'B' is the game's own value: the dialog takes it for no record.
        {"sound B",              with(5, 'B'),            true,  false, 'B', '-', kHere0, -1, 1,  '-'},
        {"sound X",              with(5, 'X'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"gamepad X",            with(9, 'X'),            true,  true,  'S', 'S', kHere0, 2,  1,  '2'},
        {"keyboard X",           with(13, 'X'),           true,  false, 'S', '-', kHere0, -1, 1,  '-'},
        {"renderer 1",           with(15, '1'),           true,  true,  'S', 'S', kHere1, 2,  1,  '2'},
        {"renderer 2",           with(15, '2'),           true,  true,  'S', 'S', kHwa,   2,  1,  '2'},
        {"renderer 3",           with(15, '3'),           true,  true,  'S', 'S', kHwb,   1,  1,  '2'},
        {"renderer 8",           with(15, '8'),           true,  true,  'S', 'S', kHwg,   0,  1,  '2'},
        {"renderer 9",           with(15, '9'),           true,  true,  'S', 'S', kHere1, 2,  1,  '2'},
        {"renderer /",           with(15, '/'),           true,  true,  'S', 'S', kHere1, 2,  1,  '2'},
        {"cd 1",                 with(17, '1'),           true,  true,  'S', 'S', kHere0, 2,  0,  '1'},
        {"cd 3",                 with(17, '3'),           true,  true,  'S', 'S', kHere0, 2,  2,  '3'},
        {"cd 4",                 with(17, '4'),           true,  true,  'S', 'S', kHere0, 2,  3,  '4'},
        {"cd 0",                 with(17, '0'),           true,  true,  'S', 'S', kHere0, 2,  1,  '3'},
        {"cd 5",                 with(17, '5'),           true,  true,  'S', 'S', kHere0, 2,  1,  '3'},
        {"the dialog's example", "RCVVSNP4J0M1KAT8C4",    true,  true,  'N', 'N', kHwg,   0,  3,  '4'},
        {"lower-case tags",      "rCvVsSp4j0m1kQt0c2",    false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"lower-case sound",     with(5, 's'),            false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"lower-case keyboard",  with(13, 'a'),           true,  false, 'S', '-', kHere0, -1, 1,  '-'},
        {"17 bytes",             kTemplate.substr(0, 17), false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"empty",                "",                      false, false, 'S', '-', kHere1, -1, -1, '-'},
        {"extra bytes",          kTemplate + "T8C4\r\n",  true,  true,  'S', 'S', kHere0, 2,  1,  '2'},
        {"a zero after 18",      kTemplate + '\0',        true,  true,  'S', 'S', kHere0, 2,  1,  '2'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::record_valid_for_game(c.file), c.game_valid);
        const host::SetupBuffer b = host::setup_buffer_from(c.file, WaveProbe::Stereo16);
        EXPECT_EQ(b.valid, c.game_valid);
        EXPECT_EQ(b.sound(), c.game_sound);
        EXPECT_EQ(host::setup_launch(b), c.game_renderer);
        EXPECT_EQ(host::setup_cd_class(b), c.game_cd);

        EXPECT_EQ(setup::record_valid_for_setup(c.file), c.setup_valid);
        const std::optional<SetupChoices> s = setup::read_record(c.file);
        // Stops the test when the reader disagrees about whether the record counts. The '-' and -1
        // below therefore stand only for rows expected to have no choices, and match the blanks in
        // the table.
        ASSERT_EQ(s.has_value(), c.setup_valid);
        EXPECT_EQ(s ? s->sound : '-', c.setup_sound);
        EXPECT_EQ(s ? int{s->renderer_row} : -1, c.setup_row);
        EXPECT_EQ(s ? s->cd_class : '-', c.setup_cd);
    }
}

TEST(SetupRecord, GamepadAndKeyboardAsEachReaderMeansThem) {
    // The game numbers the layouts 0 for 'Q', 1 for 'A' and 2 for 'Z', and takes 0 for an unknown
    // character. Setup rejects the whole record in that case, so 'q' gives layout 0 on one side
    // and '-' on the other.
    struct Case {
        std::string file;
        bool game_pad;
        int game_layout;
        bool setup_pad;
        char setup_keys;  // '-': the record does not count for the setup program
    } cases[] = {
        {with(9, '2'), true, 0, true, 'Q'},
        {with(9, '0'), false, 0, false, 'Q'},
        {with(9, '1'), true, 0, true, 'Q'},  // anything but '0' is on, for both
        {with(13, 'A'), false, 1, false, 'A'},
        {with(13, 'Z'), false, 2, false, 'Z'},
        {with(13, 'q'), false, 0, false, '-'},
        // A record the game ignores still gives its layout and gamepad bytes:
        // only the sound value and the CD class depend on the rule.
        {with(16, 'X', with(13, 'A')), false, 1, false, 'A'},
        {with(0, 'X', with(9, '2')), true, 0, false, '-'},
        {with(0, 'X'), false, 0, false, '-'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const host::SetupBuffer b = host::setup_buffer_from(c.file, WaveProbe::Stereo16);
        EXPECT_EQ(host::setup_gamepad_on(b), c.game_pad);
        EXPECT_EQ(host::setup_key_layout(b), c.game_layout);
        const std::optional<SetupChoices> s = setup::read_record(c.file);
        EXPECT_EQ(s ? s->keyboard : '-', c.setup_keys);
        // In rows marked '-' there are no choices to look at, and their setup_pad value is only a
        // filler.
        if (s) {
            EXPECT_EQ(s->gamepad, c.setup_pad);
        }
    }
}

TEST(SetupRecord, GameSettlesTheSoundValueAgainstTheDevice) {
    // A broken C tag is enough to make the game drop the record. It leaves the sound byte in
    // place, so the rows built on it show that this byte is not consulted.
    const std::string ignored = with(16, 'X');
    // With a valid record the result is the lower of what the record asks and what the device can
    // do, in the order 'S', 'B', 'N'. So 'S' on an 8-bit mono device becomes 'B', 'B' without a
    // device becomes 'N', and 'N' stays 'N' even on 16-bit stereo. Only a final 'S' counts as
    // sound on.
    struct Case {
        std::optional<std::string> file;  // none: no file
        WaveProbe wave;
        char sound;
        bool soundon;
    } cases[] = {
        {with(5, 'S'), WaveProbe::Stereo16, 'S', true},
        {with(5, 'S'), WaveProbe::Mono8, 'B', false},
        {with(5, 'S'), WaveProbe::None, 'N', false},
        {with(5, 'N'), WaveProbe::Stereo16, 'N', false},
        {with(5, 'N'), WaveProbe::Mono8, 'N', false},
        {with(5, 'B'), WaveProbe::Stereo16, 'B', false},  // kept, never raised to 'S'
        {with(5, 'B'), WaveProbe::Mono8, 'B', false},
        {with(5, 'B'), WaveProbe::None, 'N', false},
        // No record that counts: the probe alone.
        {ignored, WaveProbe::Stereo16, 'S', true},
        {with(5, 'N', ignored), WaveProbe::Stereo16, 'S', true},
        {ignored, WaveProbe::Mono8, 'B', false},
        {ignored, WaveProbe::None, 'N', false},
        {std::nullopt, WaveProbe::Stereo16, 'S', true},
        {std::nullopt, WaveProbe::Mono8, 'B', false},
        {std::nullopt, WaveProbe::None, 'N', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(no file)") + " probe " + std::to_string(static_cast<int>(c.wave)));
        // The view points into the string held by the table row, which outlives the buffer built
        // from it. An absent file stays an empty optional, distinct from an empty file.
        const std::optional<std::string_view> file =
            c.file ? std::optional<std::string_view>(*c.file) : std::nullopt;
        const host::SetupBuffer b = host::setup_buffer_from(file, c.wave);
        EXPECT_EQ(b.sound(), c.sound);
        // The settled value must also be written into the copied bytes, so that code reading the
        // raw byte agrees with sound().
        EXPECT_EQ(b.bytes[host::SETUP_SON], c.sound);
        EXPECT_EQ(host::setup_sound_on(b), c.soundon);
    }
}

TEST(SetupRecord, IgnoredRecordKeepsItsBytesButTheSoundValue) {
    // The probe's sound value stands in the copy; every other byte is as
    // read, zeros past a short file.
    const host::SetupBuffer b = host::setup_buffer_from(std::string_view("RCVVSNP4J0M1KAT8C"), WaveProbe::Mono8);
    // The text is 17 bytes long, one short of a record: the CD class byte after the C tag is
    // missing.
    EXPECT_FALSE(b.valid);
    // Value-initialised, so offset 17, which the short file does not reach, is expected to be
    // zero.
    R::Bytes expected{};
    const std::string_view read = "RCVVSNP4J0M1KAT8C";
    std::copy(read.begin(), read.end(), expected.begin());
    expected[host::SETUP_SON] = 'B';
    EXPECT_EQ(b.bytes, expected);
    // The bytes hold renderer '8', which would start _hwg.exe in a valid record. An ignored record
    // must not act on it, though its keyboard 'A' still gives layout 1 below.
    EXPECT_EQ(host::setup_launch(b), kHere1);
    EXPECT_EQ(host::setup_cd_class(b), -1);
    EXPECT_FALSE(host::setup_gamepad_on(b));
    EXPECT_EQ(host::setup_key_layout(b), 1);
}

// Every choice the dialog offers: two sounds, gamepad on and off, three
// layouts, three renderer rows, four CD classes.
TEST(SetupRecord, EveryRecordTheDialogWritesReadsBackAsChosen) {
    // The loops make 2 x 2 x 3 x 3 x 4 = 144 records. The row loop follows kRendererRows, so a row
    // added there is covered without a change here, but it needs a renderer character that the
    // check at the end can map.
    for (char sound : {'S', 'N'})
        for (bool pad : {true, false})
            for (char keys : {'Q', 'A', 'Z'})
                for (std::uint8_t row = 0; row < setup::kRendererRows.size(); ++row)
                    for (char cd : {'1', '2', '3', '4'}) {
                        const SetupChoices c{sound, pad, keys, row, cd};
                        const std::optional<R::Bytes> w = setup::write_record(c);
                        ASSERT_TRUE(w);
                        const std::string_view file(w->data(), w->size());
                        SCOPED_TRACE(std::string(file));

                        // The writer may change only the five chosen values; tags and the
                        // remaining bytes must stay as in the template, or a reader could reject
                        // the record.
                        for (std::size_t i = 0; i < R::kSize; ++i)
                            if (i != R::kSound && i != R::kGamepad && i != R::kKeyboard && i != R::kRenderer &&
                                i != R::kCdClass) {
                                EXPECT_EQ(file[i], R::kTemplate[i]) << "offset " << i;
                            }

                        // Compares all the choices at once, so a field lost on the way out or back
                        // fails here even if the game's reader does not use it.
                        EXPECT_EQ(setup::read_record(file), c);

                        const host::SetupBuffer b = host::setup_buffer_from(file, WaveProbe::Stereo16);
                        ASSERT_TRUE(b.valid);
                        EXPECT_EQ(b.sound(), sound);
                        EXPECT_EQ(host::setup_gamepad_on(b), pad);
                        EXPECT_EQ(host::setup_key_layout(b), keys == 'Q' ? 0 : keys == 'A' ? 1 : 2);
                        EXPECT_EQ(host::setup_cd_class(b), cd - '1');
                        const LaunchEffect l = host::setup_launch(b);
                        const char r = setup::kRendererRows[row];
                        // '1' has no accelerated build and must be handled apart: subtracting '2'
                        // from it would give -1, which as an unsigned index is far out of range.
                        // For the others '3' gives index 1 and '8' gives index 6, matching
                        // _hwb.exe and _hwg.exe above.
                        if (r == '1') {
                            EXPECT_EQ(l, kHere1);
                        } else {
                            EXPECT_EQ(l.program, host::kAcceleratedBuilds[static_cast<std::size_t>(r - '2')]);
                        }
                    }
}

TEST(SetupRecord, WriterRefusesWhatTheDialogCannotChoose) {
    // The defaults must themselves be writable, since other tests save a plain SetupChoices{}.
    // They come out as "RCVVSSP4J2M1KQT1C3": sound 'S', gamepad on, 'Q', the last renderer row and
    // CD class '3'.
    const SetupChoices ok;
    ASSERT_TRUE(setup::write_record(ok));
    // Each row has a single bad field among values the sweep above proves acceptable, so a refusal
    // can only come from that field.
    struct Case {
        const char* what;
        SetupChoices c;
    } cases[] = {
        {"sound B", {'B', true, 'Q', 0, '1'}},
        {"sound s", {'s', true, 'Q', 0, '1'}},
        {"keyboard q", {'S', true, 'q', 0, '1'}},
        {"renderer row 3", {'S', true, 'Q', 3, '1'}},
        {"cd 0", {'S', true, 'Q', 0, '0'}},
        {"cd 5", {'S', true, 'Q', 0, '5'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(setup::write_record(c.c));
    }
}

TEST(SetupRecord, UnofferedRendererIsSavedAsSoftwareEmulation) {
    // The dialog opens on row 2 and saves its character unless the user
    // picks another row.
    const std::optional<SetupChoices> s = setup::read_record(with(15, '2'));
    ASSERT_TRUE(s);
    const std::optional<R::Bytes> w = setup::write_record(*s);
    ASSERT_TRUE(w);
    // Comparing the whole record shows that only the renderer moves, from '2' to '1'. Opening and
    // saving without a pick thus changes the game's launch from _hwa.exe to kHere1.
    EXPECT_EQ(std::string(w->data(), w->size()), with(15, '1'));
}

// A fresh game directory with a file service on it.
class SetupRecordFile : public ::testing::Test {
protected:
    // The process id and test name keep tests running in parallel out of each other's directory.
    // Removing it first clears what an aborted run with the same id may have left.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("orvane_stp_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        files.set_game_dir(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a reader opens it. An existing file is truncated.
    void put(const std::string& bytes) { std::ofstream(dir / "_start.stp", std::ios::binary) << bytes; }
    // Reads raw bytes to the end, so a leftover tail would show. A missing file gives an empty
    // string, just as an empty file does.
    std::string on_disk() {
        std::ifstream f(dir / "_start.stp", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::filesystem::path dir;
    host::FileService files;
};

TEST_F(SetupRecordFile, SavedRecordReachesBothReaders) {
    // Each choice differs from the default, so none can pass by being left out. Row 0 becomes '8',
    // gamepad off becomes '0', and class '4' is read by the game as 3.
    const SetupChoices c{'N', false, 'Z', 0, '4'};
    ASSERT_TRUE(setup::save_record(files, c));
    EXPECT_EQ(on_disk(), "RCVVSNP4J0M1KZT8C4");
    EXPECT_EQ(setup::load_record(files), c);
    const host::SetupBuffer b = host::setup_buffer_load(files, WaveProbe::Stereo16);
    EXPECT_TRUE(b.valid);
    EXPECT_EQ(host::setup_launch(b), kHwg);
    EXPECT_EQ(host::setup_cd_class(b), 3);
}

TEST_F(SetupRecordFile, SaveReplacesTheOldFileWhole) {
    // Longer than a record, so overwriting only the first 18 bytes would leave the tail and fail
    // the exact comparison below.
    put("RCVVSSP4J2M1KAT3C1 and an old tail that must go");
    ASSERT_TRUE(setup::save_record(files, SetupChoices{}));
    EXPECT_EQ(on_disk(), "RCVVSSP4J2M1KQT1C3");
}

TEST_F(SetupRecordFile, RefusedChoicesLeaveTheFileAlone) {
    put("RCVVSSP4J2M1KAT3C1");
    // Sound 'B' is refused, and that has to be settled before the file is opened for writing,
    // since opening could already empty it.
    EXPECT_FALSE(setup::save_record(files, SetupChoices{'B', true, 'Q', 0, '1'}));
    EXPECT_EQ(on_disk(), "RCVVSSP4J2M1KAT3C1");
}

TEST_F(SetupRecordFile, MissingOrShortFileCountsForNeither) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
    } cases[] = {{"missing", std::nullopt}, {"17 bytes", kTemplate.substr(0, 17)}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the previous row; otherwise "missing" would depend on the order of
        // the rows.
        std::filesystem::remove(dir / "_start.stp");
        if (c.file) put(*c.file);
        EXPECT_FALSE(setup::load_record(files));
        const host::SetupBuffer b = host::setup_buffer_load(files, WaveProbe::Mono8);
        EXPECT_FALSE(b.valid);
        EXPECT_EQ(b.sound(), 'B');
        EXPECT_EQ(host::setup_cd_class(b), -1);
        EXPECT_EQ(host::setup_launch(b), kHere1);
    }
}

TEST_F(SetupRecordFile, RecordOnTheCdIsNotLookedFor) {
    const std::filesystem::path cd = dir / "cd";
    std::filesystem::create_directories(cd);
    // A full record that both readers would accept, so a lookup reaching the CD would give a
    // result instead of nothing.
    std::ofstream(cd / "_start.stp", std::ios::binary) << "RCVVSSP4J2M1KQT8C4";
    files.set_cd_dir(cd);
    // The flag catches even a CD lookup that finds nothing, which the two failed loads alone would
    // not reveal.
    bool cd_touched = false;
    files.before_cd = [&] { cd_touched = true; };
    EXPECT_FALSE(setup::load_record(files));
    EXPECT_FALSE(host::setup_buffer_load(files, WaveProbe::Stereo16).valid);
    EXPECT_FALSE(cd_touched);
}

TEST_F(SetupRecordFile, NameMatchesInAnyCase) {
    std::ofstream(dir / "_START.STP", std::ios::binary) << "RCVVSNP4J2M1KQT8C4";
    const std::optional<SetupChoices> s = setup::load_record(files);
    ASSERT_TRUE(s);
    // 'N' differs from the default 'S', so it can only have come from the file with the upper-case
    // name.
    EXPECT_EQ(s->sound, 'N');
    EXPECT_TRUE(host::setup_buffer_load(files, WaveProbe::Stereo16).valid);
}

TEST_F(SetupRecordFile, SaveIntoAMissingDirectoryFails) {
    files.set_game_dir(dir / "gone");
    EXPECT_FALSE(setup::save_record(files, SetupChoices{}));
    // Saving must not create the directory as a side effect of failing.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

}  // namespace
}  // namespace orvane
