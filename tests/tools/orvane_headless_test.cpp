// The headless runner as a user meets it: each case a small game directory
// (or none), a command line, and what the runner must print and return.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <png.h>

#include "tests/support/game.h"
#include "tests/support/smacker_writer.h"

extern char** environ;

namespace orvane::test {
namespace {

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs the runner with `args`, its output read through pipes; a run that
// outlives `limit` is killed and fails the test. A signal `send` other than
// 0 goes to the runner half a second after its start. The runner may write
// files of at most `file_size` bytes, as on a disk that is full.
Ran run_runner(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::seconds(240),
               int send = 0, rlim_t file_size = RLIM_INFINITY) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> argv;
    std::string runner = ORVANE_RUNNER;
    argv.push_back(runner.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The limit and an ignored SIGXFSZ, which turns a write past it into an
    // error, pass to the runner.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit_then = old_limit;
    limit_then.rlim_cur = std::min(file_size, old_limit.rlim_max);
    const auto old_signal = signal(SIGXFSZ, file_size == RLIM_INFINITY ? SIG_DFL : SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit_then);
    const int spawned = posix_spawn(&pid, runner.c_str(), &fa, nullptr, argv.data(), environ);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_signal);
    posix_spawn_file_actions_destroy(&fa);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn");

    Ran r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto send_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_pipes = 2;
    bool killed = false;
    while (open_pipes > 0) {
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (send != 0 && std::chrono::steady_clock::now() > send_at) {
            kill(pid, send);
            send = 0;
        }
        if (poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_FALSE(killed) << "the runner was still running after " << limit.count() << " s";
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A main whose code is `code`, with 0x100 bytes of variables.
ProgramImage main_image(const Bytes& code) { return ProgramImage("main").with_code(code).with_vars(0x100).with_handles(8); }

void main_of(const GameDir& dir, const Bytes& code) { dir.write_program(main_image(code)); }

// Code that ends in a let whose long constant fills the 4 bytes between the
// image and the end of its arena block (a block is the image rounded up to
// the next multiple of 16), so that its destination is read past the game
// memory block: main's block is the topmost one.
Bytes ends_past_the_block(Bytes code) {
    const Bytes tail = {0x1E, 0x3C};
    while ((main_image(code).code_offset() + code.size() + tail.size()) % 16 != 12) code.push_back(0x00);
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

struct Case {
    const char* what;
    std::function<void(const GameDir&)> fixture;  // null: no game directory is written
    std::vector<std::string> args;                // "GAME" stands for the fixture's directory
    int status;
    std::string out;                    // the end of standard output
    std::vector<std::string> err = {};  // each printed exactly once on standard error
    std::vector<std::string> err_not = {};  // none of these
    std::size_t err_lines = 0;              // when not 0, standard error has this many lines
    std::chrono::seconds limit = std::chrono::seconds(240);  // a run still going then is killed
};

// A main that puts item 0 into the object array at 0x200 (20 records) and
// runs `after` with the put's opcode position as the label "put".
void put_game(const GameDir& dir, const Bytes& item, const std::function<void(Asm&)>& after) {
    constexpr std::uint16_t kArray = 0x200;
    Asm a;
    a.let(dst::global_short(kArray - 1), ex::num(-1));  // no dimension
    a.let(dst::global_int(kArray - 4), ex::num(20 * 96 + 8));
    a.label("put").op("obj_op_put", {obj::whole(kArray), ex::num(0)});
    after(a);
    dir.write_program(main_image(a.bytes()).with_vars(0x1000).with_items({item}));
}

// A form of `records` placements of item `n` (16 bytes each: type, parent,
// item, offsets).
Bytes form_placing(int records, std::int16_t n) {
    Bytes b(12, 0);
    b[0] = 2;  // a form
    b[8] = static_cast<std::uint8_t>(records);
    for (int i = 0; i < records; ++i) {
        Bytes r(16, 0);
        r[1] = 0xFF;
        r[2] = static_cast<std::uint8_t>(n);
        r[3] = static_cast<std::uint8_t>(n >> 8);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Element -1 of a local array: one report each time.
const Expr kNegativeIndex{{0x38, 0x00, 0xFF, 0x0E, 0x90, 0x00, 0x3A}};

const Bytes kYieldAndDie = [] {
    Asm a;
    a.yield().op("ent_op_die");
    return a.bytes();
}();

std::vector<Case> cases() {
    return {
        {"a loop without a yield ends at the budget",
         [](const GameDir& d) { main_of(d, {0x08, 0xFE}); },
         {"GAME", "--budget", "1000"},
         4,
         "frames: 0 stopped: budget\n",
         {"frame 1 ran its budget of 1000 opcodes without yielding (program main, position 64)"}},
        {"so it does with the default budget, whatever the frames",
         [](const GameDir& d) { main_of(d, {0x08, 0xFE}); },
         {"GAME", "--frames", "1000000"},
         4,
         "frames: 0 stopped: budget\n",
         {"frame 1 ran its budget of 100000000 opcodes"}},
        {"a form whose two placements both place the form itself, put in a loop, ends at the budget",
         [](const GameDir& d) {
             put_game(d, form_placing(2, 0), [](Asm& a) { a.op("vm_op_jump_rel8").rel8("put"); });
         },
         {"GAME", "--budget", "1000"},
         4,
         "frames: 0 stopped: budget\n",
         {"more times: Error 38:Put overflow for obj", "frame 1 ran its budget of 1000 opcodes"},
         {},
         0,
         std::chrono::seconds(20)},
        {"a report in a loop ends at the budget",
         [](const GameDir& d) {
             Asm a;
             a.label("again").op("vm_op_test").e(kNegativeIndex);
             a.op("vm_op_jump_rel8").rel8("again");
             main_of(d, a.bytes());
         },
         {"GAME", "--budget", "1000"},
         4,
         "frames: 0 stopped: budget\n",
         {"more times: Error 23:index tableau n\xC3\xA9gatif", "frame 1 ran its budget of 1000 opcodes"},
         {},
         0,
         std::chrono::seconds(20)},
        {"the budget is a frame's: 603 opcodes a frame fit in 1300",
         [](const GameDir& d) { main_of(d, looping_frames(0x80, 3, 600).bytes()); },
         {"GAME", "--budget", "1300"},
         0,
         "frames: 3 stopped: left\n"},
        {"operands that run past the image end the run with a fault",
         [](const GameDir& d) {
             main_of(d, ends_past_the_block({}));
         },
         {"GAME"},
         3,
         "frames: 0 stopped: fault\n",
         {"memory fault"}},
        {"a main without variables writes an empty globals file",
         [](const GameDir& d) {
             d.write_program(ProgramImage("main").with_code(kYieldAndDie).with_vars(0).with_handles(8));
         },
         {"GAME", "--globals", "GAME/globals.bin"},
         0,
         "frames: 1 stopped: left\n",
         {},
         {"cannot"}},
        {"a globals file that cannot be written fails the run",
         [](const GameDir& d) { main_of(d, kYieldAndDie); },
         {"GAME", "--globals", "/dev/full"},
         1,
         "frames: 1 stopped: left\n",
         {"cannot write /dev/full: No space left on device"}},
        {"a picture that cannot be written fails the run",
         [](const GameDir& d) { main_of(d, kYieldAndDie); },
         {"GAME", "--screen", "GAME/no-dir/shot.png"},
         1,
         "frames: 1 stopped: left\n",
         {"cannot write GAME/no-dir/shot.png: No such file or directory"}},
        {"so do hashes that cannot be written",
         [](const GameDir& d) { main_of(d, kYieldAndDie); },
         {"GAME", "--hashes", "/dev/full"},
         1,
         "frames: 1 stopped: left\n",
         {"cannot write /dev/full: No space left on device"}},
        {"a mode past the three is refused", nullptr, {"somewhere", "--mode", "3"}, 2, "",
         {"--mode wants a whole number from 0 to 2, not \"3\""}},
        {"page flipping is on or off", nullptr, {"somewhere", "--flip", "yes"}, 2, "",
         {"--flip wants on or off, not \"yes\""}},
        {"the program is one of the two builds", nullptr, {"somewhere", "--program", "_hwa"}, 2, "",
         {"--program wants _hwg or _start, not \"_hwa\""}},
        {"a frame count that is not a number is refused",
         nullptr,
         {"somewhere", "--frames", "abc"},
         2,
         "",
         {"--frames wants a whole number from 0 to 4294967295, not \"abc\"", "usage: orvane-headless "}},
        {"a tick count past its range is refused, not wrapped",
         nullptr,
         {"somewhere", "--ticks", "99999999999"},
         2,
         "",
         {"--ticks wants a whole number from 0 to 65535, not \"99999999999\"", "usage:"}},
        {"a negative frame count is refused", nullptr, {"somewhere", "--frames", "-1"}, 2, "", {"--frames wants", "usage:"}},
        {"a number with a tail is refused", nullptr, {"somewhere", "--budget", "10k"}, 2, "", {"--budget wants", "usage:"}},
        {"an option without its value is refused", nullptr, {"somewhere", "--frames"}, 2, "", {"--frames wants a value"}},
        {"an unknown option is refused", nullptr, {"somewhere", "--fast"}, 2, "", {"unknown option --fast"}},
        {"a CD directory that does not exist is an error",
         [](const GameDir& d) { main_of(d, kYieldAndDie); },
         {"GAME", "--cd", "GAME/no-cd"},
         1,
         "",
         {"CD directory GAME/no-cd: No such file or directory"}},
        {"a missing game directory is named with the reason",
         [](const GameDir&) {},
         {"GAME/nowhere"},
         1,
         "",
         {"game directory GAME/nowhere: No such file or directory"},
         {"Error "}},
        {"so is a game directory that is a file",
         [](const GameDir& d) { d.write("plain", std::string("text")); },
         {"GAME/plain"},
         1,
         "",
         {"game directory GAME/plain: Not a directory"},
         {"Error "}},
        {"a main.io that is not a regular file is refused",
         [](const GameDir& d) { ASSERT_EQ(mkfifo((d.path() / "main.io").c_str(), 0600), 0); },
         {"GAME"},
         1,
         "",
         {"main.io is not a regular file"}},
        {"any other game file that is not a regular file is refused at once, not waited on",
         [](const GameDir& d) {
             ASSERT_EQ(mkfifo((d.path() / "other.io").c_str(), 0600), 0);
             Asm a;
             a.op("res_op_load").e(ex::str("other"));
             a.yield().op("ent_op_die");
             main_of(d, a.bytes());
         },
         {"GAME"},
         0,
         "frames: 1 stopped: left\n"},
        {"a refused header names its field beside the report, which is printed once",
         [](const GameDir& d) {
             Bytes img = ProgramImage("main").build();
             img[0x18] = 0xF0;  // main code far past the image
             d.write("main.io", img);
         },
         {"GAME"},
         1,
         "",
         {"main.io header: main code offset 240 lands outside the", "Error 13:read", "main could not be loaded"},
         {"0x0D"}},
        {"a report is shown in UTF-8 with the entity's console lines",
         [](const GameDir& d) {
             Asm a;
             a.op("vm_op_test").e(kNegativeIndex);
             a.yield().op("ent_op_die");
             main_of(d, a.bytes());
         },
         {"GAME"},
         0,
         "frames: 1 stopped: left\n",
         {"Error 23:index tableau n\xC3\xA9gatif  TYP:main  ENT:"},
         {"\x82"}},
        {"a line repeated every frame is printed once, with its count",
         [](const GameDir& d) { main_of(d, {0x08, 0x7F}); },  // a jump far past the code
         {"GAME", "--frames", "20"},
         0,
         "frames: 20 stopped: frames\n",
         {"repeated 19 more times: program counter 0x"},
         {},
         2},
    };
}

std::string expand(const std::string& s, const std::string& game) {
    std::string out = s;
    for (std::size_t at = out.find("GAME"); at != std::string::npos; at = out.find("GAME", at + game.size()))
        out.replace(at, 4, game);
    return out;
}

TEST(HeadlessRunner, Cases) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        GameDir dir;
        if (c.fixture) c.fixture(dir);
        const std::string game = dir.path().string();
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(expand(a, game));
        const Ran r = run_runner(args, c.limit);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
        for (const std::string& e : c.err) EXPECT_EQ(count_of(r.err, expand(e, game)), 1u) << e << " in:\n" << r.err;
        for (const std::string& e : c.err_not) EXPECT_EQ(count_of(r.err, e), 0u) << e << " in:\n" << r.err;
        if (c.err_lines != 0) {
            EXPECT_EQ(count_of(r.err, "\n"), c.err_lines) << r.err;
        }
    }
}

TEST(HeadlessRunner, HelpTellsTheOptionsAndStatuses) {
    const Ran r = run_runner({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* part : {"usage: orvane-headless GAME_DIR", "--budget B", "--cd DIR", "stopped: R", "status 3",
                             "status 4", "--wav FILE", "--draws FILE"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

// Ctrl-C or kill ends a run that would go on for ever at the next frame,
// with its outputs written and a status that says why.
TEST(HeadlessRunner, ASignalEndsTheRunWithItsOutputs) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        GameDir dir;
        Asm a;
        a.let(dst::local_long(0x80), ex::num(7));
        a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
        main_of(dir, a.bytes());
        const std::string globals = (dir.path() / "globals.bin").string();
        const auto start = std::chrono::steady_clock::now();
        const Ran r = run_runner({dir.path().string(), "--frames", "4294967295", "--globals", globals},
                                 std::chrono::seconds(10), sig);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_NE(r.out.find(" stopped: signal\n"), std::string::npos) << r.out;
        EXPECT_EQ(std::filesystem::file_size(globals), 0x100u);
    }
}

TEST(HeadlessRunner, AFaultStillWritesTheGlobals) {
    GameDir dir;
    Asm a;
    a.let(dst::local_long(0x80), ex::num(7));
    main_of(dir, ends_past_the_block(a.bytes()));
    const std::string globals = (dir.path() / "globals.bin").string();
    const Ran r = run_runner({dir.path().string(), "--globals", globals});
    EXPECT_EQ(r.status, 3) << r.err;
    ASSERT_TRUE(std::filesystem::exists(globals));
    EXPECT_EQ(std::filesystem::file_size(globals), 0x100u);
    const Bytes bytes = dir.read("globals.bin");
    ASSERT_EQ(bytes.size(), 0x100u);
    EXPECT_EQ(bytes[0x80] | bytes[0x81] << 8, 7 * 64) << "7.0 in 26.6";
}

// A main that yields once, shows a 3-D screen of 128 x 128 pixels at
// (64, 32) and yields for ever: each frame from the second presents the
// screen's rectangle.
void view_game(const GameDir& dir) {
    Asm a;
    a.yield().op("scr_op_init", {arg::w(0x80)}).op("scr_op_set_type", {ex::num(6)});
    a.op("scr_op_set_origin", {ex::num(64), ex::num(32)}).op("scr_op_set_size", {ex::num(128), ex::num(128)});
    a.op("scr_op_show", {arg::w(0x80)});
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    dir.write_program(ProgramImage("main").with_code(a.bytes()).with_vars(0x400).with_handles(8));
}

std::string text_of(const GameDir& dir, const std::string& name) {
    const Bytes b = dir.read(name);
    return std::string(b.begin(), b.end());
}

// The PNG header's width and height.
std::pair<std::uint32_t, std::uint32_t> png_size(const Bytes& b) {
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
               b.at(at + 3);
    };
    return {be32(16), be32(20)};
}

TEST(HeadlessRunner, HashesTellWhatEachFramePresentedAndRepeatFromRunToRun) {
    GameDir dir;
    view_game(dir);
    const std::string game = dir.path().string();
    const auto run = [&](const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {game, "--frames", "4", "--hashes", game + "/" + name};
        args.insert(args.end(), more.begin(), more.end());
        const Ran r = run_runner(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return text_of(dir, name);
    };
    const std::string flipped = run("a.txt"), again = run("b.txt"), copied = run("c.txt", {"--flip", "off"});
    EXPECT_EQ(flipped, again);
    EXPECT_NE(flipped, copied) << "a flip hashes the whole page, a copy its rectangle";
    ASSERT_EQ(count_of(flipped, "\n"), 4u);
    // Frame 1 presents nothing; the later frames the same picture.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = flipped.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(flipped.substr(at, end - at));
    EXPECT_EQ(lines[0], "1 cbf29ce484222325") << "the hash of nothing";
    EXPECT_EQ(lines[1].substr(0, 2), "2 ");
    EXPECT_EQ(lines[1].size(), 2u + 16u);
    EXPECT_NE(lines[1].substr(2), lines[0].substr(2));
    EXPECT_EQ(lines[2].substr(2), lines[1].substr(2));

    // The software build's hashes: its palette indexes and palette, the
    // same from run to run, and not the accelerated build's colours.
    const std::string soft = run("d.txt", {"--program", "_start"}), soft_again = run("e.txt", {"--program", "_start"});
    EXPECT_EQ(soft, soft_again);
    EXPECT_EQ(count_of(soft, "\n"), 4u);
    EXPECT_NE(soft.substr(soft.find('\n')), flipped.substr(flipped.find('\n')));
}

// The WAV file's 16-bit stereo frames, after its 44-byte header.
std::vector<std::pair<std::int16_t, std::int16_t>> wav_frames(const Bytes& b) {
    std::vector<std::pair<std::int16_t, std::int16_t>> out;
    for (std::size_t at = 44; at + 4 <= b.size(); at += 4)
        out.emplace_back(static_cast<std::int16_t>(b[at] | b[at + 1] << 8),
                         static_cast<std::int16_t>(b[at + 2] | b[at + 3] << 8));
    return out;
}

TEST(HeadlessRunner, TheWavCarriesAStartedSoundFromTheNextTickOn) {
    // main yields once, notes the tick clock and plays 1,000 samples of 64
    // once at the output's rate, volume 95, centred: each frame is then
    // (64 x 47 >> 6) << 6 on the left and (64 x 23 >> 6) << 6 on the right.
    constexpr std::uint16_t kSound = 0x100, kTicks = 0x80;
    constexpr std::uint32_t kSamples = 1000;
    GameDir dir;
    Asm a;
    a.yield();
    one_record_array(a, kSound);
    a.let(dst::local_long(kTicks), ex::code(xc::ticks));
    a.op("snd_op_start", {obj::whole(kSound), ex::num(0), ex::num(0), ex::num(10), ex::num(95), ex::num(1),
                          ex::num(22050), ex::num(0), ex::num(0)});
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    Bytes item(32, 0);
    item[12] = 22050 & 0xFF;
    item[13] = 22050 >> 8;
    item[16] = kSamples & 0xFF;
    item[17] = kSamples >> 8;
    item.insert(item.end(), kSamples, 64);
    dir.write_program(ProgramImage("main").with_code(a.bytes()).with_vars(0x200).with_handles(8).with_items({item}));
    const std::string wav = (dir.path() / "out.wav").string(), globals = (dir.path() / "g.bin").string();
    const Ran r = run_runner({dir.path().string(), "--frames", "12", "--ticks", "2", "--wav", wav, "--globals", globals});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Bytes b = dir.read("out.wav");
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(b[22] | b[23] << 8, 2);
    EXPECT_EQ(b[24] | b[25] << 8 | b[26] << 16, 22050);
    EXPECT_EQ(b[34], 16);
    EXPECT_EQ(b[40] | b[41] << 8 | b[42] << 16 | b[43] << 24, static_cast<int>(b.size() - 44));
    const Bytes g = dir.read("g.bin");
    ASSERT_GE(g.size(), kTicks + 4u);
    const std::int64_t tick = (g[kTicks] | g[kTicks + 1] << 8 | g[kTicks + 2] << 16 | g[kTicks + 3] << 24) >> 6;
    // The device has played tick x 17 ms when it takes its next period, and
    // mixes the started sound into it from its first frame on.
    const std::size_t first = static_cast<std::size_t>(tick * 22050 * 17 / 1000);
    const auto frames = wav_frames(b);
    ASSERT_GT(frames.size(), first + kSamples + 100);
    const std::pair<std::int16_t, std::int16_t> silent{0, 0}, heard{3008, 1472};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto want = i >= first && i < first + kSamples ? heard : silent;
        ASSERT_EQ(frames[i], want) << "frame " << i << " of " << frames.size() << ", the sound from " << first;
    }
}

// A game that plays a module of one note and its CD's track 2: the WAV
// carries both, summed (the lines at their full levels), and then the
// track alone once the note's sample ends.
TEST(HeadlessRunner, TheWavCarriesTheMusicAndTheCdTrack) {
    GameDir dir;
    const std::filesystem::path disc = dir.path() / "cd";
    std::filesystem::create_directories(disc);
    {
        // Two seconds of 1,000 at 22,050 Hz, mono.
        Bytes w(44 + 2 * 44100, 0);
        const auto put = [&](std::size_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) w[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        std::copy_n("RIFF", 4, w.begin());
        put(4, static_cast<std::uint32_t>(w.size() - 8), 4);
        std::copy_n("WAVEfmt ", 8, w.begin() + 8);
        put(16, 16, 4), put(20, 1, 2), put(22, 1, 2), put(24, 22050, 4), put(28, 44100, 4), put(32, 2, 2), put(34, 16, 2);
        std::copy_n("data", 4, w.begin() + 36);
        put(40, 2 * 44100, 4);
        for (std::size_t i = 0; i < 44100; ++i) put(44 + 2 * i, 1000, 2);
        std::ofstream(disc / "track02.wav", std::ios::binary).write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
    }
    Bytes module(6 + 134 + 1024, 0);
    module[6] = 1;
    module[6 + 134] = 0x01;  // period 428, instrument 1
    module[6 + 135] = 0xAC;
    module[6 + 136] = 0x10;
    Bytes sample(16 + 8000, 32);
    std::fill_n(sample.begin(), 16, std::uint8_t{0});
    sample[0] = 1;
    sample[2] = 8000 & 0xFF;
    sample[3] = 8000 >> 8;
    Asm a;
    a.op("mus_op_set_instrument", {ex::num(0), ex::num(1), ex::num(0)});
    a.op("mus_op_play", {ex::num(0), ex::num(128), ex::num(0), ex::num(0), ex::num(1000), ex::num(0)});
    a.op("cd_op_command", {ex::num(1), ex::num(2), ex::num(0), dst::local_int(0x100)});
    a.op("cd_op_command", {ex::num(2), ex::num(0), ex::num(0), dst::local_int(0x100)});
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    dir.write_program(ProgramImage("main").with_code(a.bytes()).with_vars(0x200).with_handles(8).with_items({module, sample}));
    const std::string wav = (dir.path() / "out.wav").string();
    const Ran r = run_runner({dir.path().string(), "--cd", disc.string(), "--frames", "30", "--ticks", "2", "--wav", wav});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = wav_frames(dir.read("out.wav"));
    // The note's voice: (32 x 64 >> 6) << 6 on both sides.
    const std::pair<std::int16_t, std::int16_t> both{2048 + 1000, 2048 + 1000}, track{1000, 1000};
    const auto both_at = std::find(frames.begin(), frames.end(), both);
    ASSERT_NE(both_at, frames.end()) << "the note and the track together";
    EXPECT_NE(std::find(both_at, frames.end(), track), frames.end()) << "the track after the note";
}

// A PNG as 8-bit RGB; empty when it cannot be read.
std::vector<std::uint8_t> png_rgb(const std::string& path, std::uint32_t& width, std::uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
    width = image.width;
    height = image.height;
    return rgb;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The scene sample's 3-D frames on the OpenGL device. Two runs agree
// exactly. On the renderer the hashes were recorded on (their first line)
// every frame's hash is compared; another Mesa may round a little
// differently, and then the last picture is compared with docs/scene.png
// within a small tolerance.
TEST(HeadlessScene, TwoRunsAgreeAndTheFramesMatchTheRecording) {
    GameDir out;
    const std::string dir = out.path().string();
    const std::string a = dir + "/a.hashes", b = dir + "/b.hashes", shot = dir + "/scene.png";
    const Ran first = run_runner({ORVANE_SCENE_SAMPLE, "--hashes", a, "--screen", shot});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "frames: 40 stopped: left\n");
    const Ran second = run_runner({ORVANE_SCENE_SAMPLE, "--hashes", b});
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string got = text_of(out, "a.hashes");
    EXPECT_EQ(got, text_of(out, "b.hashes"));
    const std::vector<std::string> lines = lines_of(got);
    ASSERT_FALSE(lines.empty());
    if (!lines[0].starts_with("renderer: ")) GTEST_SKIP() << "no OpenGL context: " << first.err;
    std::ifstream in(ORVANE_SCENE_HASHES);
    const std::vector<std::string> want =
        lines_of(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ASSERT_FALSE(want.empty());
    if (want[0] == lines[0]) {
        std::cout << "compared every frame on " << lines[0].substr(10) << "\n";
        EXPECT_EQ(lines, want);
        return;
    }
    std::cout << "the hashes were recorded on " << want[0].substr(10) << ", this is " << lines[0].substr(10)
              << ": compared the last picture with docs/scene.png\n";
    std::uint32_t w = 0, h = 0, ww = 0, wh = 0;
    const std::vector<std::uint8_t> pic = png_rgb(shot, w, h), ref = png_rgb(ORVANE_SCENE_PNG, ww, wh);
    ASSERT_FALSE(pic.empty());
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(ww, wh));
    std::size_t off = 0;
    for (std::size_t i = 0; i < pic.size(); ++i) off += std::abs(int{pic[i]} - int{ref[i]}) > 24;
    EXPECT_LT(off, pic.size() / 100) << "channels more than 24 apart";
}

// The Smacker sample in the runner: the movie plays whole (without sound:
// the runner has no sound device, and says so once), and the picture left
// on the display is the movie's last frame at its place.
TEST(HeadlessSmacker, TheLastPictureIsTheMoviesLastFrame) {
    GameDir out;
    const std::string shot = out.path().string() + "/smacker.png";
    const Ran r = run_runner({ORVANE_SMACKER_SAMPLE, "--screen", shot});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frames: 2 stopped: left\n");
    EXPECT_EQ(r.err, "Directsound smk error\n");
    std::uint32_t w = 0, h = 0;
    const std::vector<std::uint8_t> pic = png_rgb(shot, w, h);
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(640u, 480u));
    const SmkMovie m = smk_sample_game_movie();
    const SmkFrame& last = m.frames.back();
    const SmkPalette& pal = *m.frames.front().palette;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t want[3] = {0, 0, 0};  // the display was cleared first
            const std::int64_t mx = std::int64_t{x} - kSmkSampleX, my = std::int64_t{y} - kSmkSampleY;
            if (mx >= 0 && my >= 0 && mx < m.width && my < m.height) {
                const SmkColour c = pal[last.pixels[my * m.width + mx]];
                // Through 5:6:5, as the display holds it and the runner writes it.
                const std::uint8_t r8 = smk_expand(c.r), g8 = smk_expand(c.g), b8 = smk_expand(c.b);
                want[0] = static_cast<std::uint8_t>((r8 >> 3) * 255 / 31);
                want[1] = static_cast<std::uint8_t>((g8 >> 2) * 255 / 63);
                want[2] = static_cast<std::uint8_t>((b8 >> 3) * 255 / 31);
            }
            const std::uint8_t* got = &pic[(std::size_t{y} * w + x) * 3];
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << "at " << x << "," << y;
        }
}

TEST(HeadlessRunner, TheScreenIsThePictureOfTheMode) {
    GameDir dir;
    view_game(dir);
    const std::string game = dir.path().string();
    const struct {
        const char* mode;
        std::uint32_t width, height;
    } cases[] = {{"1", 640, 480}, {"0", 320, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Ran r = run_runner({game, "--frames", "3", "--mode", c.mode, "--screen", game + "/shot.png"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(png_size(dir.read("shot.png")), std::make_pair(c.width, c.height));
    }
}

// The report of a script error turns the background red: the cells of its
// text show palette colour 0, which the report makes (32, 0, 0).
TEST(HeadlessRunner, AScriptErrorsReportShowsItsRedBackground) {
    GameDir dir;
    Asm a;
    // Element -1 of a local array.
    a.op("vm_op_test").e(Expr{{0x38, 0x00, 0xFF, 0x0E, 0x90, 0x00, 0x3A}});
    a.label("idle").yield().op("vm_op_jump_rel8").rel8("idle");
    main_of(dir, a.bytes());
    const std::string game = dir.path().string(), shot = game + "/shot.png";
    const Ran r = run_runner({game, "--frames", "2", "--screen", shot});
    ASSERT_EQ(r.status, 0) << r.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, shot.c_str()), 0) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0) << image.message;
    // The first text row: its cells' background, and nothing but red or the
    // text's own colour.
    std::size_t red = 0, black = 0;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8 * 8; ++x) {
            const std::uint8_t* p = &rgb[3 * (y * image.width + x)];
            if (p[0] >= 0x80 && p[1] == 0 && p[2] == 0) ++red;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
        }
    EXPECT_GT(red, 8u * 8 * 8 / 2);
    EXPECT_EQ(black, 0u);
}

// What a directory holds: each entry's name and its bytes (a directory's
// or a device's as empty).
std::map<std::string, std::string> contents(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string bytes;
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        out[e.path().filename().string()] = bytes;
    }
    return out;
}

TEST(HeadlessRunner, AnOutputThatCannotBeWrittenLeavesItsPathAsItWas) {
    const bool root = geteuid() == 0;
    for (const char* option : {"--screen", "--hashes", "--globals"}) {
        SCOPED_TRACE(option);
        // A full disk: the old file stays whole, and nothing is left beside it.
        {
            GameDir dir;
            main_of(dir, kYieldAndDie);
            const std::filesystem::path out = dir.path() / "out" / "file";
            std::filesystem::create_directory(out.parent_path());
            std::ofstream(out) << "what was there";
            const Ran r = run_runner({dir.path().string(), option, out.string()}, std::chrono::seconds(240), 0, 8);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count_of(r.err, "cannot write " + out.string() + ": File too large"), 1u) << r.err;
            EXPECT_EQ(contents(out.parent_path()), (std::map<std::string, std::string>{{"file", "what was there"}}));
        }
        // A device is written in place and stays (as root, a removal would
        // take it away).
        {
            GameDir dir;
            main_of(dir, kYieldAndDie);
            struct stat before {}, after {};
            ASSERT_EQ(stat("/dev/full", &before), 0);
            const Ran r = run_runner({dir.path().string(), option, "/dev/full"});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count_of(r.err, "cannot write /dev/full: No space left on device"), 1u) << r.err;
            ASSERT_EQ(stat("/dev/full", &after), 0);
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_rdev, before.st_rdev);
        }
        // A directory the runner may not write to: root may.
        if (!root) {
            GameDir dir;
            main_of(dir, kYieldAndDie);
            const std::filesystem::path out = dir.path() / "out" / "file";
            std::filesystem::create_directory(out.parent_path());
            std::ofstream(out) << "what was there";
            std::filesystem::permissions(out.parent_path(), std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_exec);
            const Ran r = run_runner({dir.path().string(), option, out.string()});
            std::filesystem::permissions(out.parent_path(), std::filesystem::perms::owner_all);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count_of(r.err, "cannot write " + out.string() + ": Permission denied"), 1u) << r.err;
            EXPECT_EQ(contents(out.parent_path()), (std::map<std::string, std::string>{{"file", "what was there"}}));
        }
    }
}

TEST(HeadlessRunner, AnOutputReplacesTheFileALinkNamesAndKeepsTheLink) {
    GameDir dir;
    main_of(dir, kYieldAndDie);
    const std::filesystem::path file = dir.path() / "globals.bin", link = dir.path() / "link";
    std::ofstream(file) << "old";
    std::filesystem::create_symlink(file, link);
    const Ran r = run_runner({dir.path().string(), "--globals", link.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::file_size(file), 0x100u);
    EXPECT_EQ(contents(dir.path()).size(), 3u) << "main.io, the file and the link";
}

}  // namespace
}  // namespace orvane::test
