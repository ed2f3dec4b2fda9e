/*
 * Plays a directory of track files as if it were one continuous disc. WIniCD lays the tracks end
 * to end on a scale of device frames, WCD moves the position along it and sets where play stops,
 * and cd_render fills sound blocks from the position up to that stop. All of them work on one Cd
 * under its lock. The helpers that take a Cd without locking it expect the caller to hold the
 * lock, which is not recursive. GameCd connects these functions to the host's CdModule interface.
 */
#include "host/cd.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "host/winmain.h"
#include "kernel/kernel.h"
#include "platform/sound_buffer.h"
#include "sound/cd.h"
#include "sound/mix_state.h"

namespace orvane::host {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSecond = platform::kDeviceRate;
constexpr std::uint64_t kLeadIn = 2 * kSecond;  // 00:02:00
// Two and a half seconds, taken off the end when play stops at a track before the last.
constexpr std::uint64_t kEndCut = kSecond * 2500 / 1000;
constexpr std::uint64_t kFramesPerSecond = 75;

// "trackNN.wav", ".flac" or ".ogg", in any case: NN, else 0.
int track_number(const fs::path& p) {
    // "Track07.OGG" gives 7, but "track7.ogg" gives 0 because two digits are required. The length
    // test comes first, so the fixed indexes below stay within the name.
    std::string name = p.filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() < 9 || name.compare(0, 5, "track") != 0 || !std::isdigit(static_cast<unsigned char>(name[5])) ||
        !std::isdigit(static_cast<unsigned char>(name[6])) || name[7] != '.')
        return 0;
    const std::string ext = name.substr(8);
    if (ext != "wav" && ext != "flac" && ext != "ogg") return 0;
    return (name[5] - '0') * 10 + (name[6] - '0');
}

// Minutes, seconds and frames (75 a second) in one word.
std::uint64_t from_msf(std::int32_t b) {
    // 0x010203 is 1 minute, 2 seconds and 3 frames. The frames are multiplied by the rate before
    // the division so that the fraction of a second survives.
    const auto u = static_cast<std::uint32_t>(b);
    const std::uint64_t m = (u >> 16) & 0xFF, s = (u >> 8) & 0xFF, f = u & 0xFF;
    return (m * 60 + s) * kSecond + f * kSecond / kFramesPerSecond;
}
std::int32_t to_msf(std::uint64_t frames) {
    // Rounds down: 90.5 seconds is 1 minute, 30 seconds and frame 37, or 0x011E25. Minutes stop at
    // 255 to stay within their byte.
    const std::uint64_t s = frames / kSecond, f = (frames % kSecond) * kFramesPerSecond / kSecond;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(s / 60, 255) << 16 | (s % 60) << 8 | f);
}

// With just the data track there is no audio, and the disc ends where the lead-in does.
std::uint64_t disc_end(const Cd& cd) {
    const Cd::Track& t = cd.track[static_cast<std::size_t>(cd.tracks)];
    return cd.tracks > 1 ? t.start + t.frames : kLeadIn;
}

// The track that holds a position: the last one starting at or before it.
int track_at(const Cd& cd, std::uint64_t pos) {
    // Starts never decrease with the number, so the last match wins. A track without length shares
    // its start with the next one, and the higher number is returned.
    int n = 1;
    for (int i = 2; i <= cd.tracks; ++i)
        if (cd.track[static_cast<std::size_t>(i)].start <= pos) n = i;
    return n;
}

// The position and base stay as they are, so a later PLAY goes on from the same place.
void stop_locked(Cd& cd) {
    cd.playing = false;
    cd.paused = false;
    cd.current = 0;
}

// Plays `a` tracks counted from base: base 3 and a = 2 stop near the end of track 4. A count of
// zero or less, or one that reaches the last track or beyond, plays to the disc's end without the
// cut. While paused the command is ignored, and a second PAUSE resumes.
void play_locked(Cd& cd, std::int32_t a) {
    if (cd.paused) return;
    std::uint64_t stop = disc_end(cd);
    cd.last = cd.base + a - 1;
    if (a > 0 && cd.last < cd.tracks && cd.last >= 1) {
        const Cd::Track& t = cd.track[static_cast<std::size_t>(cd.last)];
        // The test keeps the unsigned subtraction from wrapping. Track 1 starts at 0 without
        // length, so its stop is 0 and nothing plays.
        stop = t.start + t.frames >= kEndCut ? t.start + t.frames - kEndCut : 0;
    }
    // A stop at or before the start plays nothing.
    if (stop <= cd.position) {
        cd.playing = false;
        return;
    }
    cd.stop = stop;
    cd.playing = true;
}

class GameCd final : public CdModule {
public:
    explicit GameCd(GameHost& h) : h_(h) {}
    bool start() override { return WIniCD(cd_, h_.files.cd_dir()); }
    void stop_track() override { cd_stop_for_read(h_.k); }
    void end() override { WEndCD(cd_); }
    std::int32_t command(std::int32_t c, std::int32_t a, std::int32_t b) override {
        return WCD(cd_, h_.k.snd->cd_playing != 0, c, a, b);
    }
    bool render(std::span<std::int16_t> frames) override { return cd_render(cd_, frames); }

private:
    GameHost& h_;
    Cd cd_;
};

}  // namespace

bool WIniCD(Cd& cd, const fs::path& dir) {
    // Must come before the lock below, since WEndCD takes the same mutex. It also leaves the disc
    // closed if the directory turns out to be missing.
    WEndCD(cd);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return false;
    std::lock_guard g(cd.lock);
    cd.tracks = 1;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const int n = track_number(e.path());
        // Of two files with the same number, the first that opens is kept; directory order is
        // unspecified.
        if (n < 2 || n > Cd::kMaxTracks || cd.track[static_cast<std::size_t>(n)].file) continue;
        std::string why;
        auto f = platform::AudioFile::open(e.path(), why);
        if (!f) continue;
        cd.track[static_cast<std::size_t>(n)].frames = f->frames();
        cd.track[static_cast<std::size_t>(n)].file = std::move(f);
        cd.tracks = std::max(cd.tracks, n);
    }
    // A number without its file is a track without length.
    std::uint64_t at = kLeadIn;
    for (int n = 2; n <= cd.tracks; ++n) {
        cd.track[static_cast<std::size_t>(n)].start = at;
        at += cd.track[static_cast<std::size_t>(n)].frames;
    }
    // With base 0, a PLAY of one track gives last = 0, which names no track, so play runs to the
    // disc's end.
    cd.current = cd.base = 0;
    cd.position = kLeadIn;
    cd.open = true;
    return true;
}

void WEndCD(Cd& cd) {
    std::lock_guard g(cd.lock);
    stop_locked(cd);
    cd.open = false;
    cd.tracks = 0;
    // Closing the files under the lock means cd_render cannot be reading one at that moment.
    for (Cd::Track& t : cd.track) t = Cd::Track{};
}

std::int32_t WCD(Cd& cd, bool playing_byte, std::int32_t command, std::int32_t a, std::int32_t b) {
    std::lock_guard g(cd.lock);
    // Commands to a device that is not open fail without a word.
    if (!cd.open) return command == CDCMD_STATUS ? -2 : 0;
    switch (command) {
        case CDCMD_NTRACKS: return cd.tracks;
        case CDCMD_TRACK: {
            // If the kernel's byte is clear, a playing disc is not stopped: it goes on from the
            // new position to the old stop.
            if (playing_byte) stop_locked(cd);
            // With a track number, b is an offset from that track's start; without one, b is a
            // position on the whole disc. On a disc of 3 tracks, a = 5 is taken as 3. Both
            // positions are capped at the disc's end.
            if (a > 0) {
                cd.current = track_at(cd, cd.position);
                cd.base = std::min<std::int32_t>(a, cd.tracks);
                const Cd::Track& t = cd.track[static_cast<std::size_t>(cd.base)];
                cd.position = std::min(t.start + from_msf(b), disc_end(cd));
            } else {
                cd.position = std::min(from_msf(b), disc_end(cd));
                cd.base = cd.current = track_at(cd, cd.position);
            }
            return 0;
        }
        case CDCMD_PLAY: play_locked(cd, a); return 0;
        case CDCMD_STOP: stop_locked(cd); return 0;
        case CDCMD_PAUSE:
            if (cd.paused) {
                cd.paused = false;
                // TRACK may have moved the position while paused, so play resumes only if it is
                // still before the stop.
                cd.playing = cd.position < cd.stop;
            } else if (cd.playing) {
                cd.paused = true;
                cd.playing = false;
            }
            return 0;
        case CDCMD_DUREE: {
            const Cd::Track& t = cd.track[static_cast<std::size_t>(track_at(cd, cd.position))];
            // Time since the start of the current track; the min keeps the unsigned difference
            // from going below zero.
            return to_msf(cd.position - std::min(cd.position, t.start));
        }
        case CDCMD_STATUS: return cd.playing ? 1 : 0;
        default: return 0;
    }
}

std::int32_t WCDmode(const Cd& cd) {
    std::lock_guard g(cd.lock);
    return !cd.open ? -2 : cd.playing ? 1 : 0;
}

bool cd_render(Cd& cd, std::span<std::int16_t> frames) {
    std::lock_guard g(cd.lock);
    if (!cd.playing) return false;
    // Silence first, so the lead-in, unreadable stretches and whatever follows the stop need no
    // writing of their own.
    std::fill(frames.begin(), frames.end(), std::int16_t{0});
    std::size_t done = 0;
    const std::size_t want = frames.size() / 2;
    while (done < want && cd.position < cd.stop) {
        const int n = track_at(cd, cd.position);
        Cd::Track& t = cd.track[static_cast<std::size_t>(n)];
        const std::uint64_t next = n < cd.tracks ? cd.track[static_cast<std::size_t>(n + 1)].start : disc_end(cd);
        // Each pass stays within the block, the stop and one track. With 1000 frames wanted and
        // 300 left in track 2, the first pass takes 300 and the next begins track 3.
        const std::uint64_t room = std::min({std::uint64_t{want - done}, cd.stop - cd.position, next - cd.position});
        if (room == 0) break;
        std::size_t got = 0;
        const std::uint64_t in = cd.position - t.start;
        if (t.file) got = t.file->read(in, frames.subspan(2 * done, 2 * room));
        // The lead-in, or a track that cannot be read, plays silence.
        if (got == 0) got = static_cast<std::size_t>(room);
        // The position advances over silence too, so later tracks keep their place in time. A
        // short read simply leads to another pass.
        done += got;
        cd.position += got;
    }
    // The block that reaches the stop still returns true; the next call returns false.
    if (cd.position >= cd.stop) cd.playing = false;
    return true;
}

std::unique_ptr<CdModule> game_cd(GameHost& h) { return std::make_unique<GameCd>(h); }

}  // namespace orvane::host
