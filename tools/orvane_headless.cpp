// orvane-headless: plays a game directory on the test host, without a window.
//   orvane-headless GAME_DIR [--cd DIR] [--frames N] [--ticks K] [--budget B] [--globals FILE]
//                   [--errors enter|esc]
// The kernel's log goes to standard error, each error report on one line,
// each distinct line once; standard output ends with "frames: N stopped: R",
// R being frames, left, budget or fault.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/dos.h"
#include "kernel/arena.h"
#include "kernel/entity.h"
#include "kernel/program.h"
#include "kernel/vm.h"
#include "softbuild/soft.h"
#include "tests/support/test_host.h"

namespace {

using namespace orvane;

// Exit statuses.
constexpr int kRan = 0;        // the frames ran out or the kernel left
constexpr int kFailed = 1;     // the game or an output could not be used
constexpr int kUsage = 2;      // the command line was refused
constexpr int kFault = 3;      // a memory fault ended the kernel
constexpr int kOverBudget = 4;  // a frame ran out of its opcode budget

constexpr std::uint64_t kDefaultBudget = 100'000'000;

constexpr const char* kUsageLine =
    "usage: orvane-headless GAME_DIR [--cd DIR] [--frames N] [--ticks K] [--budget B] [--globals FILE]\n"
    "                       [--errors enter|esc]\n";
constexpr const char* kHelpText =
    "  Plays the game directory's \"main\" without a window and ends with \"frames: N stopped: R\".\n"
    "  --cd DIR        the CD's directory, where files missing from GAME_DIR are looked for\n"
    "  --frames N      frames to run, 0 to 4294967295 (default 100)\n"
    "  --ticks K       timer ticks per frame, 0 to 65535 (default 1)\n"
    "  --budget B      opcodes a frame may run, 1 to 10^15 (default 100000000)\n"
    "  --globals FILE  where the main entity's variables are written when the run ends\n"
    "  --errors A      the answer to every error report: enter (go on, default) or esc (leave)\n"
    "  R is frames (they ran out) or left (the game ended): status 0; fault (a memory fault): status 3;\n"
    "  budget (a frame never yielded): status 4. Status 1: the game or an output could not be used;\n"
    "  status 2: the command line was refused.\n";

void say(const std::string& text) { std::cerr << "orvane-headless: " << text << "\n"; }

int usage(const std::string& why) {
    say(why);
    std::cerr << kUsageLine << "(orvane-headless --help tells more)\n";
    return kUsage;
}

struct Options {
    std::string game, cd, globals;
    std::uint64_t frames = 100;
    std::uint64_t ticks = 1;
    std::uint64_t budget = kDefaultBudget;
    bool esc = false;
    bool help = false;
};

// A whole decimal number from lo to hi, nothing before or after it.
bool whole(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out) {
    const char* end = text + std::strlen(text);
    std::uint64_t v = 0;
    if (text == end || *text < '0' || *text > '9') return false;
    const auto [at, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || at != end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The options; an empty string when they are usable, else why not.
std::string parse(int argc, char** argv, Options& o) {
    struct Number {
        const char* name;
        std::uint64_t Options::*field;
        std::uint64_t lo, hi;
    };
    static constexpr Number kNumbers[] = {
        {"--frames", &Options::frames, 0, 4'294'967'295ull},
        {"--ticks", &Options::ticks, 0, 65'535},
        {"--budget", &Options::budget, 1, 1'000'000'000'000'000ull},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return {};
        }
        if (!a.starts_with("-")) {
            if (!o.game.empty()) return "one game directory only, not \"" + o.game + "\" and \"" + a + "\"";
            o.game = a;
            continue;
        }
        const Number* number = nullptr;
        for (const Number& n : kNumbers)
            if (a == n.name) number = &n;
        if (number == nullptr && a != "--cd" && a != "--globals" && a != "--errors") return "unknown option " + a;
        if (i + 1 >= argc) return a + " wants a value";
        const std::string value = argv[++i];
        if (number != nullptr) {
            if (!whole(value.c_str(), number->lo, number->hi, o.*number->field))
                return a + " wants a whole number from " + std::to_string(number->lo) + " to " +
                       std::to_string(number->hi) + ", not \"" + value + "\"";
        } else if (a == "--cd") {
            o.cd = value;
        } else if (a == "--globals") {
            o.globals = value;
        } else {
            if (value != "enter" && value != "esc") return "--errors wants enter or esc, not \"" + value + "\"";
            o.esc = value == "esc";
        }
    }
    if (o.game.empty()) return "no game directory";
    return {};
}

// Why `dir` cannot serve as a directory to read games from; empty when it can.
std::string unusable_dir(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return std::strerror(errno);
    closedir(d);
    return {};
}

// The kernel's log on standard error, as UTF-8. Each distinct line is
// printed once (a broken game repeats the same report every frame) and
// counted after that; past kDistinct distinct lines the new ones are only
// counted.
class LogLines {
public:
    void put(const std::string& line) {
        if (const auto it = count_.find(line); it != count_.end()) {
            ++it->second;
            return;
        }
        if (count_.size() >= kDistinct) {
            ++unshown_;
            return;
        }
        count_.emplace(line, 0);
        order_.push_back(line);
        std::cerr << host::cp437_to_utf8(line) << "\n";
    }
    void finish() {
        for (const std::string& line : order_)
            if (const std::uint64_t n = count_[line]; n != 0)
                say("repeated " + std::to_string(n) + " more time" + (n == 1 ? "" : "s") + ": " +
                    host::cp437_to_utf8(line));
        if (unshown_ != 0) say(std::to_string(unshown_) + " more lines not shown");
    }

private:
    static constexpr std::size_t kDistinct = 1000;
    std::map<std::string, std::uint64_t> count_;
    std::vector<std::string> order_;
    std::uint64_t unshown_ = 0;
};

// The test host with the kernel's log on standard error. An error report
// prints its console lines (the running entity's name, handle, position and
// data pointer) after the log's line 0, so that it reads as on the screen.
class HeadlessHost : public test::TestHost {
public:
    explicit HeadlessHost(bool esc) : esc_(esc) {
        // The runner's frames are bounded by their opcode budget, not by a
        // count of key waits.
        auto_answer_limit_ = UINT32_MAX;
    }

    void watch(Kernel& k) {
        k.debug.on_print = [this](int, int row, std::string_view text) {
            if (row >= 1 && row <= 4) rows_ += text;
        };
    }
    void log(std::string_view line) override {
        std::string out(line);
        if (line.starts_with("Error ")) {
            out += rows_;
            while (!out.empty() && out.back() == ' ') out.pop_back();
        }
        rows_.clear();
        lines_.put(out);
    }
    // Answered at once, and nothing is kept: a long run reports without end.
    void error_reported(KernelError) override {
        auto_answers_ = 0;
        type(esc_ ? KEY_ESC : KEY_ENTER);
    }
    void finish() { lines_.finish(); }

private:
    bool esc_;
    std::string rows_;
    LogLines lines_;
};

std::uint64_t g_ticks_per_frame = 1;
std::uint64_t g_budget = kDefaultBudget;

void end_frame(Kernel& k) {
    for (std::uint64_t i = 0; i < g_ticks_per_frame; ++i) vm_timer_tick(k);
    k.op_budget = g_budget;
}

// Where the frame that ran out of its budget was: the entity and the position
// of the opcode it would have run next.
std::string budget_place(Kernel& k) {
    try {
        if (k.cur_entity == 0) return {};
        const Addr ctx = mem_object(k, k.cur_entity);
        const Addr prog = k.mem.get(ctx, Entity::program);
        return " (program " + host::cp437_to_utf8(con_entity_name(k, ctx)) + ", position " +
               std::to_string(k.pc - 1 - prog) + ")";
    } catch (const MemFault&) {
        return {};
    }
}

// Writes the main entity's variable area; false after saying why not.
bool write_globals(const Kernel& k, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    try {
        const Addr prog = k.mem.get(k.main_ctx, Entity::program);
        const std::uint32_t size = k.mem.get(prog, Program::var_size);
        const auto view = k.mem.bytes(k.main_ctx, size);
        bytes.assign(view.begin(), view.end());
    } catch (const MemFault& f) {
        say("cannot read the main entity's variables for " + path + ": " + f.describe());
        return false;
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        say("cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    int err = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) say("cannot write " + path + ": " + std::strerror(err));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const std::string why = parse(argc, argv, o); !why.empty()) return usage(why);
    if (o.help) {
        std::cout << kUsageLine << kHelpText;
        return kRan;
    }
    if (const std::string why = unusable_dir(o.game); !why.empty()) {
        say("game directory " + o.game + ": " + why);
        return kFailed;
    }
    if (!o.cd.empty())
        if (const std::string why = unusable_dir(o.cd); !why.empty()) {
            say("CD directory " + o.cd + ": " + why);
            return kFailed;
        }
    // A FIFO or a device would block the loader or feed it without end.
    for (const std::string& dir : {o.game, o.cd}) {
        if (dir.empty()) continue;
        const auto main_io = host::FileService::resolve(dir, "main.io", true);
        struct stat st {};
        if (!main_io || stat(main_io->c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            say(main_io->string() + " is not a regular file");
            return kFailed;
        }
        break;
    }
    g_ticks_per_frame = o.ticks;
    g_budget = o.budget;

    static HeadlessHost host(o.esc);
    Kernel k(host.services(), soft_variant());
    host.attach(k);
    host.watch(k);
    host.files.set_game_dir(o.game);
    if (!o.cd.empty()) host.files.set_cd_dir(o.cd);

    init_n(0, 0, 0, 0);
    const std::uint32_t block_size = 6'600'000;
    const Addr block = k.mem.map(block_size, "game memory block");
    const Addr screen = k.mem.map(640 * 480 * 2, "logical screen");
    k.on_frame_end = end_frame;
    k.frame_limit = static_cast<std::int64_t>(o.frames);
    k.op_budget = o.budget;
    run_n(k, block, block_size, screen, 1, 1920);

    const std::uint32_t frames = k.frame_count;
    if (k.op_budget_spent)
        say("frame " + std::to_string(frames + 1) + " ran its budget of " + std::to_string(o.budget) +
            " opcodes without yielding" + budget_place(k));
    host.finish();
    if (k.main_ctx == 0) {
        say("main could not be loaded");
        return kFailed;
    }
    const bool wrote = o.globals.empty() || write_globals(k, o.globals);

    const char* stopped = "left";
    int status = kRan;
    if (k.op_budget_spent) {
        stopped = "budget";
        status = kOverBudget;
    } else if (k.faulted) {
        stopped = "fault";
        status = kFault;
    } else if (k.frame_limit == 0 && frames == o.frames) {
        stopped = "frames";
    }
    std::cout << "frames: " << frames << " stopped: " << stopped << std::endl;
    if (!std::cout) return kFailed;
    return wrote ? status : kFailed;
}
