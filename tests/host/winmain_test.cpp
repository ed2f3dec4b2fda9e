// The game program's start-up and shutdown against recording fakes of the
// host's modules, and the configuration, memory and speed steps on their own.
#include "host/winmain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/alert.h"
#include "host/hwg.h"
#include "platform/named_lock.h"
#include "platform/system.h"
#include "platform/wave.h"
#include "tests/support/test_dir.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;

// What the recording fakes saw, in order.
std::vector<std::string> g_calls;
// What the fake 3-D device answers from start(). SetUp puts it back to true, so a case that wants
// a failed device must clear it after SetUp and before start().
bool g_d3_starts = true;
// Written by recording_run and not cleared by SetUp: they mean something only after a start that
// reached the run step.
std::uint32_t g_run_mode = 0, g_pitch = 0, g_theconfig = 0;

// All the fakes append to one list, so a comparison checks the order between modules as well as
// within each.
void rec(const char* what) { g_calls.emplace_back(what); }

// A module of each service that records its calls.
struct RecordingWindow final : WindowModule {
    bool open() override { rec("iniwin"); return true; }
    void show() override { rec("showwin"); }
    void hide_cursor() override { rec("hidecursor"); }
    void close() override { rec("endwin"); }
    // Left out of the record: pumps leave no trace in g_calls, and the expected call lists say
    // nothing of them.
    void pump() override {}
};
struct RecordingInput final : InputModule {
    explicit RecordingInput(GameHost& h) : h(h) {}
    bool start() override { rec("inikey"); return true; }
    void end() override { rec("endkey"); }
    // Sets bit 0 of the host's configuration word, as the expected words below show with their 1.
    // The kernel must be given the word after this call, or recording_run would see the bit clear.
    std::int32_t start_joysticks() override { rec("inijoy"); h.theconfig |= 1; return 1; }
    void take_event(const platform::InputEvent&) override {}
    void take_focus(bool) override {}
    GameHost& h;
};
struct RecordingCd final : CdModule {
    bool start() override { rec("inicd"); return true; }
    void stop_track() override { rec("cdstop"); }
    void end() override { rec("endcd"); }
};
struct RecordingMixer final : MixerModule {
    bool start() override { rec("inimixer"); return true; }
    void set_volumes(int, int, int, int) override { rec("mixer"); }
    void end() override { rec("endmixer"); }
};
struct RecordingSound final : SoundModule {
    void start_mixer() override { rec("inisound"); }
    bool start() override { rec("dsinisound"); return true; }
    void end() override { rec("dsendsound"); }
    void refill_now() override { rec("soundnow"); }
    void refill() override {}
    void end_stream() override {}
};
struct RecordingTimer final : TimerModule {
    explicit RecordingTimer(GameHost& h) : h(h) {}
    bool start() override { rec("initimer"); return true; }
    void end() override { rec("endtimer"); }
    bool ticking() const override { return false; }
    // ticking() answers false, so no clock runs behind the host. Each spin moves the tick count by
    // one instead, and a wait that spins sees time pass.
    void spin() override { h.ticks++; }
    GameHost& h;
};
struct RecordingDuel final : DuelModule {
    void start() override { rec("ininet"); }
    void end() override { rec("endnet"); }
};
struct RecordingScreen final : ScreenModule {
    bool start() override { rec("iniscreen"); return true; }
    void unlockbac() override { rec("unlockbac"); }
    void end() override { rec("endscreen"); }
    // Mode 1 ends up as the low byte of the run mode word and makes the pitch 1920, both of which
    // the start-up test expects.
    std::uint32_t logical_mode() const override { return 1; }
    // recording_run expects exactly this address as its screen, which shows that the locked
    // address is handed on unchanged.
    Addr locklog() override { rec("locklog"); return 0x123400; }
    void unlocklog() override { rec("unlocklog"); }
};
struct RecordingDevice3D final : Device3D {
    // The flag is read at the call, not when the device is made, so a test can change it after the
    // host exists.
    bool start() override { rec("d3init"); return g_d3_starts; }
    void test() override { rec("d3test"); }
    void end() override { rec("d3end"); }
};

// Starts from the real program and replaces its nine module factories; the other fields, such as
// the name that prefixes messages on standard error, stay. The input and timer fakes keep a
// reference to the host given to their factory, so they must not outlive it.
Program recording_program() {
    Program p = hwg_program();
    p.window = [](GameHost&) -> std::unique_ptr<WindowModule> { return std::make_unique<RecordingWindow>(); };
    p.input = [](GameHost& h) -> std::unique_ptr<InputModule> { return std::make_unique<RecordingInput>(h); };
    p.cd = [](GameHost&) -> std::unique_ptr<CdModule> { return std::make_unique<RecordingCd>(); };
    p.mixer = [](GameHost&) -> std::unique_ptr<MixerModule> { return std::make_unique<RecordingMixer>(); };
    p.sound = [](GameHost&) -> std::unique_ptr<SoundModule> { return std::make_unique<RecordingSound>(); };
    p.timer = [](GameHost& h) -> std::unique_ptr<TimerModule> { return std::make_unique<RecordingTimer>(h); };
    p.duel = [](GameHost&) -> std::unique_ptr<DuelModule> { return std::make_unique<RecordingDuel>(); };
    p.screen = [](GameHost&) -> std::unique_ptr<ScreenModule> { return std::make_unique<RecordingScreen>(); };
    p.device3d = [](GameHost&) -> std::unique_ptr<Device3D> { return std::make_unique<RecordingDevice3D>(); };
    return p;
}

// Takes the kernel's place: it checks what start-up hands over and returns at once with 0, so
// shutdown follows directly. The mode, pitch and configuration word are copied out here because
// the test looks at them only after WinMain has returned. The block must be at least the minimum
// size and have a nonzero address.
int recording_run(Kernel& k, Addr block, std::uint32_t size, Addr screen, std::uint32_t mode, std::uint32_t pitch) {
    rec("run_n");
    EXPECT_NE(block, 0u);
    EXPECT_GE(size, kMemMin);
    EXPECT_EQ(screen, 0x123400u);
    g_run_mode = mode;
    g_pitch = pitch;
    g_theconfig = k.theconfig;
    return 0;
}

// A game directory (with a CD directory beside it) of the test's own, alerts
// answered without a display, and the start mapping's lock in the test's
// directory.
class Game : public ::testing::Test {
protected:
    // Also called by tests at the top of their case loops, which gives each case a new host, an
    // empty call list and a fresh directory. Anything a case changes in the globals or the
    // directory has to come after this call.
    void SetUp() override {
        root = test::fresh_test_dir("winmain", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                    {"game", "cd", "run"});
        setenv(kAlertSetting, "ok", 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        g_calls.clear();
        g_d3_starts = true;
        program = recording_program();
        host = std::make_unique<GameHost>(program);
        host->game_dir = root / "game";
        host->files.set_game_dir(host->game_dir);
        // Reads the member through this at the time of the probe, so a test may set wave long
        // after SetUp.
        host->wave_probe = [this] { return wave; };
        // 64 MiB is well above the point where the memory block reaches its upper limit, so a
        // plain start asks for 18,000,000 bytes.
        host->physical_memory = [] { return std::uint64_t{64} << 20; };
        host->run = recording_run;
    }
    // Safe to run twice, as happens when a test calls it in its loop and the framework calls it
    // again: removing a missing tree or an unset variable is no error.
    void TearDown() override {
        unsetenv(kAlertSetting);
        fs::remove_all(root);
    }

    // Replaces the file's former content. Binary mode keeps zeros and line ends as given, and the
    // temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next call. The parent directory must exist.
    void put(const fs::path& p, const std::string& bytes) { std::ofstream(root / p, std::ios::binary) << bytes; }
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // comparison and not as an error here.
    std::string get(const fs::path& p) {
        std::ifstream f(root / p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // A null arg means no argument at all and gives a count of 1; an empty string still counts as
    // an argument and gives 2. The array ends in a null pointer either way.
    int start(const char* arg = nullptr) {
        const char* argv[] = {"_hwg", arg, nullptr};
        return WinMain(*host, arg ? 2 : 1, argv);
    }

    fs::path root;
    Program program;
    WaveProbe wave = WaveProbe::Stereo16;
    // Declared last and so destroyed first: the probe set in SetUp reads wave through the fixture,
    // which must still be there while the host lives.
    std::unique_ptr<GameHost> host;
};

// Compares the whole call list, so an extra, missing or swapped call fails. In the first record,
// byte 5 'S' turns the sound on and 'C3' at bytes 16 and 17 gives class 3 - 1 = 2, which is 2 * 64
// = 128 in the configuration word; the joystick adds 1 and the started 3-D device 2048. In the
// second, 'C1' gives class 0 and adds nothing. The shutdown calls d3end even for a device that did
// not start.
TEST_F(Game, StartsAndShutsDownInItsOrder) {
    struct Case {
        const char* what;
        const char* record;
        bool d3;
        std::vector<std::string> calls;
        std::uint32_t theconfig;
    } cases[] = {
        {"sound and a 3-D device", "RCVVSSP4J2M1KQT8C3", true,
         {"iniwin", "inikey", "inicd", "inimixer", "inisound", "dsinisound", "initimer", "inijoy", "ininet", "mixer",
          "showwin", "iniscreen", "showwin", "hidecursor", "d3init", "d3test", "locklog", "unlocklog", "run_n",
          "unlockbac", "unlocklog", "d3end", "endnet", "endtimer", "dsendsound", "endmixer", "endcd", "endkey",
          "endscreen", "endwin"},
         1 | 128 | 2048},
        // No sound stream starts or ends, and a device that did not start
        // leaves the 3-D bit clear.
        {"no sound, no 3-D device", "RCVVSNP4J2M1KQT8C1", false,
         {"iniwin", "inikey", "inicd", "inimixer", "initimer", "inijoy", "ininet", "mixer", "showwin", "iniscreen",
          "showwin", "hidecursor", "d3init", "locklog", "unlocklog", "run_n", "unlockbac", "unlocklog", "d3end",
          "endnet", "endtimer", "endmixer", "endcd", "endkey", "endscreen", "endwin"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // A relative CD path is the game directory's.
        fs::create_directories(root / "game" / "cd");
        // The zero ends the path inside the file; it is appended as a character because a plain
        // literal would lose it.
        put("game/_start.cdp", std::string("cd") + '\0');
        put("game/_start.stp", c.record);
        // This old line must be gone from the log compared below, so a start has to empty the log
        // before its first message.
        put("game/_error.txt", "the last run's log\n\r");
        // An empty file is enough: its presence keeps the missing-file message out of the log
        // compared below.
        put("game/main.io", "");
        g_d3_starts = c.d3;
        EXPECT_EQ(start(), 0);
        EXPECT_EQ(g_calls, c.calls);
        // Reads from the top as the character '8' (0x38), the flip flag 1 and the screen's mode 1.
        EXPECT_EQ(g_run_mode, 0x380101u);
        EXPECT_EQ(g_pitch, 1920u);
        EXPECT_EQ(g_theconfig, c.theconfig);
        const bool sound = c.record[5] == 'S';
        const std::string sound_lines = sound ? "inisound_n ok\n\rDSinisound ok\n\r" : "";
        EXPECT_EQ(get("game/_error.txt"),
                  "wininit ok\n\rinikey ok\n\r" + sound_lines + "kernel left after frames: 0\n\r");
        EXPECT_EQ(host->lpRam, 0u);  // freed by the shutdown
        EXPECT_EQ(host->files.cd_dir(), root / "game" / "cd");
        // The lock outlasts the shutdown: WinMain has returned and it is still held by the
        // process.
        EXPECT_TRUE(platform::named_lock_held(kStartMapping));
        TearDown();
    }
}

// One host serves all the cases, so each call must also clear the flags of the call before: 'C'
// after 'Install' expects cmd_install back at 0. The match is on case and on the first character
// alone.
TEST_F(Game, CommandLetterIsTheFirstCharacterOfTheFirstArgument) {
    struct Case {
        int argc;
        const char* arg;
        std::int32_t i, c, s;
    } cases[] = {
        {1, nullptr, 0, 0, 0}, {2, "", 0, 0, 0}, {2, "I", 1, 0, 0}, {2, "Install", 1, 0, 0},
        {2, "C", 0, 1, 0},     {2, "S", 0, 0, 1}, {2, "s", 0, 0, 0}, {2, "xS", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg ? c.arg : "(none)");
        const char* argv[] = {"_hwg", c.arg, nullptr};
        game_command_letter(*host, c.argc, argv);
        EXPECT_EQ(host->cmd_install, c.i);
        EXPECT_EQ(host->cmd_c, c.c);
        EXPECT_EQ(host->cmd_setup, c.s);
    }
}

// The copy has 18 bytes. Byte 5 is the sound letter: an 'S' the device cannot play becomes 'B' on
// an 8-bit device and 'N' without one, and an invalid record gets its letter from the probe
// whatever it held. The class is the digit at byte 17 less one, so '4' gives 3, or -1 for an
// invalid record, which leaves the speed to be measured.
TEST_F(Game, SetupReadsTheRecordAndSettlesSoundAndCdClass) {
    struct Case {
        const char* what;
        std::optional<std::string> record;
        WaveProbe wave;
        bool valid;
        std::string bytes;  // the copy, as read
        std::int32_t cd_class;
    } cases[] = {
        {"valid", "RCVVSSP4J2M1KAT8C3", WaveProbe::Stereo16, true, "RCVVSSP4J2M1KAT8C3", 2},
        // Tag 16 is not 'C': the sound comes from the probe and the speed is
        // measured, but the other bytes stay for their readers.
        {"invalid tag at 16", "RCVVSNP4J0M1KAT8X3", WaveProbe::Stereo16, false, "RCVVSSP4J0M1KAT8X3", -1},
        {"short file", "RCVVSNP4J0M1KAT8C", WaveProbe::Mono8, false, std::string("RCVVSBP4J0M1KAT8C") + '\0', -1},
        {"S on an 8-bit device", "RCVVSSP4J2M1KQT8C4", WaveProbe::Mono8, true, "RCVVSBP4J2M1KQT8C4", 3},
        {"no device", "RCVVSSP4J2M1KQT8C1", WaveProbe::None, true, "RCVVSNP4J2M1KQT8C1", 0},
        {"no record", std::nullopt, WaveProbe::Stereo16, false, std::string(5, '\0') + 'S' + std::string(12, '\0'),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the case with no record would read the one left by the case before it.
        fs::remove(root / "game/_start.stp");
        if (c.record) put("game/_start.stp", *c.record);
        put("game/_start.cdp", "cd");
        wave = c.wave;
        EXPECT_TRUE(WSetup(*host));
        EXPECT_EQ(host->setup.valid, c.valid);
        // Built from iterators so that zero bytes count in the comparison; a C string would stop
        // at the first.
        EXPECT_EQ(std::string(host->setup.bytes.begin(), host->setup.bytes.end()), c.bytes);
        EXPECT_EQ(host->cd_class, c.cd_class);
        EXPECT_EQ(host->fflip, 1);
        // Holds for the missing record too, whose byte 15 is zero, so the '8' cannot depend on a
        // record being read.
        EXPECT_EQ(host->accel, '8');
    }
}

TEST_F(Game, AMissingMainIsSaidOnStandardErrorAndInTheLogBeforeTheKernelRuns) {
    struct Case {
        const char* what;
        const char* main_at;  // null: nowhere
        bool said;
    } cases[] = {
        {"nowhere", nullptr, true},
        {"in the game directory", "game/main.io", false},
        {"in the CD directory only", "cd/main.io", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so the main.io of one cannot hide the message expected
        // in another.
        SetUp();
        put("game/_start.stp", "RCVVSNP4J0M1KQT8C3");
        // No ending zero here: the end of the file ends the path as well.
        put("game/_start.cdp", (root / "cd").string());
        if (c.main_at) put(c.main_at, "");
        ::testing::internal::CaptureStderr();
        // A missing main.io is reported but does not stop the start; the result is 0 in all three
        // cases.
        EXPECT_EQ(start(), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string line = "main.io is not in the game directory " + (root / "game").string() +
                                 " nor in the CD directory " + (root / "cd").string();
        EXPECT_EQ(err.find(std::string(program.name) + ": " + line + "\n") != std::string::npos, c.said) << err;
        const std::string log = get("game/_error.txt");
        EXPECT_EQ(log.find(line + "\n\r") != std::string::npos, c.said) << log;
        if (c.said) {
            EXPECT_LT(log.find(line), log.find("kernel left")) << "said before the kernel runs";
        }
    }
}

// The path ends at the first zero or after 256 bytes, and a missing file falls back to "d:\" with
// an alert unless the program was started with I. The seven-byte length in the third case keeps
// the zero and the junk behind it in the string.
TEST_F(Game, CdPathFile) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        const char* arg;
        std::string cd_path;
        bool alert;
    } cases[] = {
        {"missing", std::nullopt, nullptr, "d:\\", true},
        {"missing, started with I", std::nullopt, "I", "d:\\", false},
        {"ended by a zero", std::string("cd\0junk", 7), nullptr, "cd", false},
        {"300 bytes", std::string(300, 'x'), nullptr, std::string(256, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "game/_start.cdp");
        if (c.file) put("game/_start.cdp", *c.file);
        const char* argv[] = {"_hwg", c.arg, nullptr};
        // Must come before WSetup, which decides on the alert by the install flag set here.
        game_command_letter(*host, c.arg ? 2 : 1, argv);
        ::testing::internal::CaptureStderr();
        WSetup(*host);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(host->cd_path, c.cd_path);
        EXPECT_EQ(err.find("Game directory not found!\nPlease abort and then launch the  _setup.exe  program.") !=
                      std::string::npos,
                  c.alert)
            << err;
        // "d:\" names no directory here: there is no CD.
        EXPECT_EQ(host->files.cd_dir(), fs::path{});
    }
    put("game/_start.cdp", (root / "cd").string());
    WSetup(*host);
    EXPECT_EQ(host->files.cd_dir(), root / "cd");
}

// An identifier holds the language in its low ten bits and the region above them: 0x807 is region
// 2 of language 7, Swiss German. A region without an entry of its own, such as fr_LU, takes the
// language's first one, 0x40C. "frisian" begins with "fr" yet gives 0, so the language code must
// match as a whole.
TEST(Language, FromTheLocale) {
    struct Case {
        const char* locale;
        std::uint16_t id, word;
    } cases[] = {
        {"de_DE.UTF-8", 0x407, LANG_GERMAN}, {"de_CH", 0x807, LANG_GERMAN},   {"de_AT.UTF-8", 0xC07, LANG_GERMAN},
        {"en_US.UTF-8", 0x409, LANG_ENGLISH}, {"en_GB", 0x809, LANG_ENGLISH}, {"en", 0x409, LANG_ENGLISH},
        {"fr_FR.UTF-8", 0x40C, LANG_FRENCH}, {"fr_BE", 0x80C, LANG_FRENCH},   {"fr_CA.UTF-8", 0xC0C, LANG_FRENCH},
        {"fr_CH", 0x100C, LANG_FRENCH},      {"fr_LU", 0x40C, LANG_FRENCH},
        // Other languages and none leave the word as it was; an Australian
        // English is no British one for the three-word table.
        {"it_IT.UTF-8", 0, 0x1234},          {"C", 0, 0x1234},              {"POSIX", 0, 0x1234},
        {"en_AU.UTF-8", 0xC09, 0x1234},      {"frisian", 0, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(platform::language_id_of(c.locale), c.id);
        // 0x1234 stands for the word held before; getting it back shows that the identifier
        // changed nothing.
        EXPECT_EQ(language_word(platform::language_id_of(c.locale), 0x1234), c.word);
    }
}

// LC_ALL before LC_MESSAGES before LANG; the first one set decides, even
// when it names no language of the table.
TEST(Language, TheFirstLocaleVariableSetDecides) {
    // A null pointer leaves the variable unset. An empty value counts as unset too: with two empty
    // ones before it, fr_CH decides. "C" does count as set, so the German LANG behind it is not
    // reached and the result is 0.
    struct Case {
        const char *all, *messages, *lang;
        std::uint16_t id;
    } cases[] = {
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", 0x40C}, {"en_GB.UTF-8", "fr_FR", "de_DE", 0x809},
        {nullptr, nullptr, "de_AT.UTF-8", 0xC07},        {nullptr, "C", "de_DE", 0},
        {"", "", "fr_CH", 0x100C},                       {nullptr, nullptr, nullptr, 0},
    };
    const auto set = [](const char* var, const char* v) {
        if (v) setenv(var, v, 1);
        else unsetenv(var);
    };
    for (const Case& c : cases) {
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(platform::user_language_id(), c.id) << (c.lang ? c.lang : "-");
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
}

// The block is the physical size less 1,000,000, held between 6,600,000 and 18,000,000: 12,000,000
// gives 11,000,000. A size of 0 must not wrap in the subtraction. 64 GiB must be limited before it
// is narrowed, since its low 32 bits are all zero and would give the minimum instead of the
// maximum.
TEST_F(Game, MemoryBlockFromThePhysicalSize) {
    struct Case {
        std::uint64_t physical;
        std::uint32_t size;
    } cases[] = {{7'600'000, 6'600'000}, {40'000'000, 18'000'000}, {12'000'000, 11'000'000}, {0, 6'600'000},
                 {std::uint64_t{64} << 30, 18'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.physical);
        // Refers to the loop's case, so it may be called only within this iteration.
        host->physical_memory = [&] { return c.physical; };
        ::testing::internal::CaptureStderr();
        WIniMem(*host);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no alert
        EXPECT_EQ(host->allocram, c.size);
        EXPECT_NE(host->lpRam, 0u);
        EXPECT_TRUE(host->k.mem.mapped(host->lpRam, c.size));
    }
}

TEST_F(Game, MemoryFallbackAsksAndANoBlockAtAllEnds) {
    std::vector<std::uint32_t> asked;
    // Refuses anything above the minimum, so the first request fails and the second succeeds. The
    // list of sizes shows that nothing between the two is tried.
    host->allocate = [&](std::uint32_t size) -> std::optional<Addr> {
        asked.push_back(size);
        if (size > kMemMin) return std::nullopt;
        return host->k.mem.map(size, "block");
    };
    ::testing::internal::CaptureStderr();
    // The alert setting from SetUp answers the question with ok, so the start goes on with the
    // smaller block.
    WIniMem(*host);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{18'000'000, 6'600'000}));
    EXPECT_EQ(host->allocram, kMemMin);
    EXPECT_NE(err.find("Memory allocation of 13 Mbytes has failed because too many"), std::string::npos) << err;
    EXPECT_NE(err.find("Do you want to continue the game ?"), std::string::npos);

    host->allocate = [](std::uint32_t) -> std::optional<Addr> { return std::nullopt; };
    // Runs in a child process, because WIniMem ends the program here; the test's own process and
    // host go on.
    EXPECT_EXIT(WIniMem(*host), ::testing::ExitedWithCode(kAlertExitStatus), "Not enough memory available.");
}

// Fewer ticks mean a faster drive and a higher class. The cases lie on both sides of each limit:
// up to 12 is class 3, up to 27 class 2, up to 57 class 1, and 58 or more class 0.
TEST(Speed, ClassesOfTheTimedRead) {
    struct Case {
        std::uint32_t ticks;
        std::int32_t cls;
    } cases[] = {{0, 3}, {12, 3}, {13, 2}, {27, 2}, {28, 1}, {57, 1}, {58, 0}, {1000, 0}};
    for (const Case& c : cases) EXPECT_EQ(speed_class(c.ticks), c.cls) << c.ticks;
}

// The sound callback comes once for each full 10,000 bytes, so the two reads make 11 + 30 = 41
// pieces. Only the 30 of the second read are timed: at 2 ticks each they take 60, class 0; at 1
// tick 30, class 1; at half a tick 15, class 2. A preset class, or s.tst in the game directory,
// leads to no read and so to 0 pieces.
TEST_F(Game, SpeedIsMeasuredOnTheCdOnlyWhenNeitherTheRecordNorTheGameDirectoryGivesIt) {
    // 110,000 and 300,000 bytes, read into the same 400,000-byte block, and
    // some more: a read past the block's end would show under the sanitizer.
    put("cd/s.tst", std::string(420'000, 'c'));
    host->files.set_cd_dir(root / "cd");
    struct Case {
        const char* what;
        std::int32_t preset;  // the class _WSetup left
        bool in_game_dir;
        double ticks_per_piece;
        std::int32_t cls;
        std::uint16_t theconfig;
        int pieces;
    } cases[] = {
        {"from the record", 3, false, 1.0, 3, 192, 0},
        {"2X from the record", 0, false, 1.0, 0, 0, 0},
        {"s.tst in the game directory", -1, true, 1.0, 1, 64, 0},
        {"slow drive", -1, false, 2.0, 0, 0, 41},
        {"4X drive", -1, false, 1.0, 1, 64, 41},
        {"8X drive", -1, false, 0.5, 2, 128, 41},
        {"fastest", -1, false, 0.0, 3, 192, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "game/s.tst");
        if (c.in_game_dir) put("game/s.tst", "x");
        host->cd_class = c.preset;
        host->theconfig = 0;
        host->ticks = 0;
        int pieces = 0;
        double clock = 0;
        // Acts as the clock: the reads move the tick count only through this call. The sum is kept
        // as a double so that half ticks add up before they are cut to whole ones.
        host->files.sound_now = [&] {
            ++pieces;
            clock += c.ticks_per_piece;
            host->ticks = static_cast<std::uint32_t>(clock);
        };
        // The result is the class less one, so class 0 returns -1, while the configuration word
        // gets the class times 64.
        EXPECT_EQ(WIniSpeed(*host), c.cls - 1);
        EXPECT_EQ(host->cd_class, c.cls);
        EXPECT_EQ(host->theconfig, c.theconfig);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_FALSE(host->files.in_cd());  // back in the game directory
    }
}

// A file that cannot give both reads in full, or a name in the game
// directory that is no file, times nothing: the class stays 4X.
TEST_F(Game, SpeedIsNotTakenFromShortReadsNorFromTheCdBehindAGameDirectoryName) {
    // The two reads need 110,000 + 300,000 = 410,000 bytes, so 409,999 is the largest file that
    // must be refused.
    host->files.set_cd_dir(root / "cd");
    struct Case {
        const char* what;
        std::size_t cd_bytes;
        bool dir_in_game;
    } cases[] = {
        {"one byte", 1, false},
        {"the warm-up only", 110'000, false},
        {"one byte short of the timed read", 409'999, false},
        {"a directory named s.tst in the game directory", 420'000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all, because the name may be a directory in one case and absent in another.
        fs::remove_all(root / "game/s.tst");
        if (c.dir_in_game) fs::create_directory(root / "game/s.tst");
        put("cd/s.tst", std::string(c.cd_bytes, 'c'));
        host->cd_class = -1;
        host->theconfig = 0;
        // With no ticks passing, a read that was timed after all would give class 3 and 192, which
        // the expected 1 and 64 tell apart.
        host->ticks = 0;  // every read looks instant
        EXPECT_EQ(WIniSpeed(*host), 0);
        EXPECT_EQ(host->cd_class, 1);
        EXPECT_EQ(host->theconfig, 64);
        EXPECT_FALSE(host->files.in_cd());
    }
    // Written by the last case, where the name in the game directory is a directory.
    EXPECT_NE(get("game/_error.txt").find("s.tst is not a regular file\n\r"), std::string::npos);
}

// A record's name that is not a file in the game directory is refused
// there: the CD's record, whatever it says, is not read in its place.
TEST_F(Game, ADirectoryNamedLikeTheRecordHidesTheCdsRecord) {
    host->files.set_cd_dir(root / "cd");
    // A valid record with 'N' for the sound: had it been read, valid would be true and the sound
    // off, so both checks below would fail.
    put("cd/_start.stp", "RCVVSNP4J2M1KQT8C3");
    fs::create_directory(root / "game/_start.stp");
    const SetupBuffer b = setup_buffer_load(host->files, WaveProbe::Stereo16);
    EXPECT_FALSE(b.valid);
    EXPECT_EQ(b.sound(), 'S') << "from the wave probe";
    EXPECT_FALSE(host->files.in_cd());
}

// The word is the acceleration character shifted by 16, the flip flag shifted by 8 and the mode:
// '8', 1 and 1 give 0x380101. Mode 0 is the exception and has the middle byte at 1 even with the
// flag at 0. Its pitch is the width, 640, while modes 1 and 2 give three times that, 1920.
TEST(RunMode, WordsAndPitch) {
    struct Case {
        std::uint32_t ddmode;
        std::int32_t fflip;
        char accel;
        std::uint32_t word, pitch;
    } cases[] = {
        {1, 1, '8', 0x380101, 1920}, {1, 0, '8', 0x380001, 1920}, {0, 0, '0', 0x300100, 640},
        {0, 1, '1', 0x310100, 640},  {2, 1, '1', 0x310102, 1920}, {2, 0, '0', 0x300002, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(run_mode_word(c.ddmode, c.fflip, c.accel), c.word);
        EXPECT_EQ(run_pitch(c.ddmode, 640), c.pitch);
    }
}

TEST_F(Game, LogStaysInTheGameDirectoryAfterAReadFromTheCd) {
    put("cd/movie.fli", "from cd");
    host->files.set_cd_dir(root / "cd");
    const std::int32_t f = host->files.open("movie.fli", 0);
    ASSERT_GE(f, 0);
    // The check that gives the test its point: the log must be written while the files stand in
    // the CD directory.
    EXPECT_TRUE(host->files.in_cd());
    host->werror("after the CD");
    host->log.log("a kernel line");
    EXPECT_EQ(get("game/_error.txt"), "after the CD\n\ra kernel line\n\r");
    EXPECT_FALSE(fs::exists(root / "cd/_error.txt"));
}

// The kernel's reads refill the sound stream between their pieces only when
// the stream runs, and a read from the CD stops CD audio first.
TEST_F(Game, FileServiceCallsTheSoundAndCdModules) {
    // Two full pieces of 10,000 bytes give two refills. The CD's file is one byte short of a
    // piece, so it gives none even with the stream running, and its list holds the stop alone.
    put("game/big.dat", std::string(20'000, 'g'));
    put("cd/movie.fli", std::string(9'999, 'c'));
    host->files.set_cd_dir(root / "cd");
    Memory& mem = host->k.mem;
    // Larger than the largest count asked for, 25,000. The same buffer first holds the file name,
    // which is needed only until the open returns, and is then overwritten by the read.
    const Addr buf = mem.map(30'000, "buffer");
    // Copies the name into the kernel's memory and ends it with a zero, since the view itself need
    // not have one.
    const auto name = [&](std::string_view n) {
        mem.write(buf, {reinterpret_cast<const std::uint8_t*>(n.data()), n.size()});
        mem.put8(buf + static_cast<Addr>(n.size()), 0);
        return buf;
    };
    struct Case {
        const char* file;
        std::int32_t soundon;
        std::uint32_t count;
        std::int32_t bytes;
        std::vector<std::string> calls;
    } cases[] = {
        {"big.dat", 1, 20'000, 20'000, {"soundnow", "soundnow"}},
        {"big.dat", 1, 25'000, 20'000, {"soundnow", "soundnow"}},  // a short read at the end is no error
        {"big.dat", 0, 20'000, 20'000, {}},
        {"movie.fli", 1, 9'999, 9'999, {"cdstop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        g_calls.clear();
        host->soundon = c.soundon;
        HostFiles& files = host->files;
        const std::int32_t f = files.dos(mem, DOS_OPEN, 0, 0, 0, name(c.file));
        ASSERT_GE(f, 0);
        EXPECT_EQ(files.dos(mem, DOS_READ, 0, f, c.count, buf), c.bytes);
        EXPECT_EQ(host->noitsound, 0);
        EXPECT_EQ(files.dos(mem, DOS_CLOSE, 0, f, 0, 0), 1);
        EXPECT_EQ(g_calls, c.calls);
    }
}

TEST_F(Game, ExecStartsTheBuiltProgramByItsWindowsName) {
    const fs::path prog = root / "run" / "child";
    const fs::path out = root / "run" / "out.txt";
    {
        // The inner block closes the stream before the start: a file still open for writing cannot
        // be executed.
        std::ofstream f(prog);
        f << "#!/bin/sh\necho \"$# $@\" > '" << out.string() << "'\n";
    }
    fs::permissions(prog, fs::perms::owner_all);
    const pid_t pid = exec(root / "run", root / "game", "child.exe", "S  two");
    ASSERT_GT(pid, 0);
    int status = 0;
    // Besides collecting the child, this makes sure that its output is complete before it is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The script prints its argument count first: the two blanks in "S  two" separate two
    // arguments and make no empty third.
    EXPECT_EQ(get("run/out.txt"), "2 S two\n");
    // Only the program's and the game's directories count, never PATH.
    EXPECT_EQ(exec(root / "run", root / "game", "sh.exe", ""), -1);
    // The script does exist at that relative path, so the refusal comes from the name leading out
    // of the directories.
    EXPECT_EQ(exec(root / "run", root / "game", "../run/child.exe", ""), -1);
}

TEST_F(Game, StartMappingIsHeldForTheProcessAndSeenByOthers) {
    EXPECT_FALSE(platform::named_lock_held("OrvaneTest"));
    ASSERT_GE(platform::named_lock_take("OrvaneTest"), 0);
    EXPECT_TRUE(platform::named_lock_held("OrvaneTest"));
    EXPECT_TRUE(platform::named_lock_held("OrvaneTest"));  // the test does not take it away
    EXPECT_EQ(platform::named_lock_path("OrvaneTest"), root / "run" / "OrvaneTest.lock");
    // A second taker is no failure.
    EXPECT_GE(platform::named_lock_take("OrvaneTest"), 0);
}

// Without a runtime directory the lock lies in one of the user's own
// under the temporary directory: private, and refused when it is anything
// else; a link in place of the lock file is not followed.
TEST_F(Game, TheLocksFallbackDirectoryIsTheUsersOwnAndPrivate) {
    unsetenv("XDG_RUNTIME_DIR");
    // Brings the fallback directory inside the test's own tree, so the real temporary directory is
    // not touched.
    setenv("TMPDIR", (root / "run").c_str(), 1);
    const fs::path own = root / "run" / ("orvane-" + std::to_string(getuid()));
    const fs::path elsewhere = root / "cd";
    struct Case {
        const char* what;
        std::function<void()> fixture;
        bool usable;
    } cases[] = {
        {"made when missing", [] {}, true},
        {"a looser mode is tightened", [&] { fs::create_directory(own); fs::permissions(own, fs::perms::all); },
         true},
        {"a link to another directory", [&] { fs::create_directory_symlink(elsewhere, own); }, false},
        {"a file", [&] { std::ofstream(own) << "x"; }, false},
        {"another user's directory",
         [&] {
             fs::create_directory(own);
             // A failed assertion leaves only this lambda, not the test; the case would still go
             // on to the checks below.
             ASSERT_EQ(chown(own.c_str(), getuid() + 1, getgid()), 0);
         },
         false},
        {"a link in place of the lock file",
         [&] {
             fs::create_directory(own, root);
             // Gives the directory the mode the lock demands, so that the link inside is the one
             // reason left for a refusal.
             fs::permissions(own, fs::perms::owner_all);
             fs::create_symlink(elsewhere / "target", own / "OrvaneTest.lock");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a link itself and not what it points to, so the directory elsewhere survives
        // from case to case.
        fs::remove_all(own);
        // Only the superuser can give a directory away.
        if (getuid() != 0 && std::string_view(c.what) == "another user's directory") continue;
        c.fixture();
        const int fd = platform::named_lock_take("OrvaneTest");
        EXPECT_EQ(fd >= 0, c.usable);
        // Lets go of the lock before the next case removes and remakes the directory.
        if (fd >= 0) close(fd);
        // Looks for both names a followed link could have created: the lock inside the linked
        // directory, and the target of the linked file.
        EXPECT_FALSE(fs::exists(elsewhere / "OrvaneTest.lock") || fs::exists(elsewhere / "target"));
        if (c.usable) {
            struct stat st {};
            // lstat does not follow a link, so a link to a proper directory would fail the
            // directory check.
            ASSERT_EQ(lstat(own.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    fs::remove_all(own);
    unsetenv("TMPDIR");
}

TEST(WaveProbe, TheDummyDriverPlays16BitStereo) {
    // SDL reads this when its audio starts, so it must be set before the formats are asked for.
    // The dummy driver needs no sound hardware, which keeps the result the same on any machine.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const platform::WaveFormats w = platform::wave_formats();
    EXPECT_TRUE(w.device);
    EXPECT_TRUE(w.stereo16);
}

}  // namespace
}  // namespace orvane::host
