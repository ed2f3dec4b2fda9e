/*
 * Runs a duel over a single network link: it finds or makes a session, exchanges words with the
 * other players and keeps their frames in step. A link and a non-zero local player id are what the
 * traffic calls test first, and release() drops both together with the session table. Each
 * incoming packet goes through Wnetrecv, which puts plain words in the ring for Wnetreceive and
 * turns synchronisation messages into answers for Wnetsync. A synchronised frame calls Wnetmode(1)
 * to send the local message, then Wnetsync to wait for another player's.
 */
#include "host/dnet.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "host/winmain.h"
#include "platform/message_box.h"

namespace orvane::host {

namespace {

using std::chrono::milliseconds;

// The Part's time-outs: the silent session list and the dialog's.
constexpr milliseconds kEnumQuiet{500}, kEnumDialog{5000};

// The whole text must be one decimal number no greater than `most`. Empty text, "80x", "-1" or an
// overflowing number gives the fallback, and so does a port of 70000, which is above 65535.
std::uint32_t number_setting(const char* name, std::uint32_t fallback, std::uint32_t most) {
    const char* v = std::getenv(name);
    if (v == nullptr) return fallback;
    std::uint32_t n = 0;
    const std::string_view s(v);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() && n <= most ? n : fallback;
}

// A name into one entry: cut to the entry's length less one, zero-ended.
void put_entry(Memory& m, Addr at, std::uint32_t entry, std::string_view name) {
    // With an entry of 8, a ten-letter name keeps its first 7 letters and the zero goes at offset
    // 7. The bytes after the zero keep what they held.
    const std::size_t n = std::min<std::size_t>(name.size(), entry - 1);
    for (std::size_t i = 0; i < n; ++i) m.put8(at + static_cast<Addr>(i), static_cast<std::uint8_t>(name[i]));
    m.put8(at + static_cast<Addr>(n), 0);
}

// Returns how many names were written, which is the smaller of the caller's count and the table's
// size, so a caller can't tell from it that names were left out.
std::int32_t put_names(Memory& m, Addr buf, std::uint32_t entry, std::uint32_t count,
                       const std::vector<std::string>& names) {
    // An entry of 0 would make put_entry's entry - 1 wrap to the largest number and write the name
    // uncut.
    if (entry == 0) return 0;
    const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(names.size()));
    for (std::uint32_t i = 0; i < n; ++i) put_entry(m, buf + i * entry, entry, names[i]);
    return static_cast<std::int32_t>(n);
}

}  // namespace

DuelSettings duel_settings_from_environment() {
    DuelSettings s;
    if (const char* a = std::getenv("ORVANE_DUEL_ADDRESS"); a != nullptr && *a != '\0') s.net.address = a;
    // The limit of 0xFFFF keeps the narrowing to 16 bits from changing the number.
    s.net.port = static_cast<std::uint16_t>(number_setting("ORVANE_DUEL_PORT", s.net.port, 0xFFFF));
    s.stall_ms = number_setting("ORVANE_DUEL_STALL_MS", s.stall_ms, 600'000);
    s.net.peer_timeout_ms = number_setting("ORVANE_DUEL_TIMEOUT_MS", s.net.peer_timeout_ms, 600'000);
    return s;
}

// One slot stays unused so that equal indexes can mean empty. With read at 0 and write at 1023,
// next is 0 and the word is refused, with 1,023 held.
bool DuelRing::push(std::uint32_t word, std::uint32_t sender) {
    const std::uint32_t next = (write + 1) % kSize;
    if (next == read) return false;  // it would look empty
    words[write] = word;
    senders[write] = sender;
    write = next;
    return true;
}

bool DuelRing::pop(std::uint32_t& word, std::uint32_t& sender) {
    if (read == write) return false;
    word = words[read];
    sender = senders[read];
    read = (read + 1) % kSize;
    return true;
}

void DuelRing::clear() {
    words.fill(0);
    senders.fill(0);
    write = read = 0;
}

Duel::Duel(DuelSettings settings, GameHost* h) : settings_(std::move(settings)), h_(h) {}

Duel::~Duel() { Wendnet(); }

// The provider table outlives this reset, so silent connection stays possible without listing the
// providers again. The ring isn't emptied here but at the next successful Wnetconnect.
std::int32_t Duel::Wininet() {
    release();
    mode_ = 0;
    reset_minima();
    answers_ = 0;
    batch_count_ = 0;
    return 0;
}

std::int32_t Duel::Wendnet() {
    release();
    return 0;
}

// May be called with no link. Clearing local_ with the link matters because Wnetreceive, Wnetsend
// and the others take a non-zero id as a sign of a joined session.
void Duel::release() {
    if (link_) link_->close();
    link_.reset();
    local_ = 0;
    provider_ = -1;
    sessions_.clear();
    sessions_enumerated_ = false;
}

// An existing link is kept whatever provider is asked for, so a caller changing provider must
// release() first, as Wnetsessions and Wnetconnect do.
bool Duel::Wnetcreate(std::int32_t provider) {
    if (link_) return true;
    if (provider < 0 || static_cast<std::size_t>(provider) >= platform::NetLink::providers().size()) return false;
    link_ = std::make_unique<platform::NetLink>(settings_.net);
    provider_ = provider;
    return true;
}

void Duel::show_dialogs(bool shown) {
    if (h_ != nullptr && h_->screen) h_->screen->show_desktop(shown);
}

// An entry's position in this table is the provider number that Wnetsessions and Wnetconnect
// expect later.
std::int32_t Duel::Wnetproviders(Memory& m, Addr buf, std::uint32_t entry, std::uint32_t count) {
    providers_ = platform::NetLink::providers();
    if (providers_.size() > kMaxProviders) providers_.resize(kMaxProviders);
    providers_enumerated_ = true;
    return put_names(m, buf, entry, count, providers_);
}

// Needs a link. The table counts as enumerated even when nothing was found, so Wnetopen goes
// straight on to create a session.
void Duel::enumerate_sessions(milliseconds timeout) {
    sessions_ = link_->enumerate(timeout);
    if (sessions_.size() > kMaxSessions) sessions_.resize(kMaxSessions);
    sessions_enumerated_ = true;
}

std::int32_t Duel::Wnetsessions(Memory& m, std::int32_t i, Addr buf, std::uint32_t entry, std::uint32_t count) {
    // Asking about another provider closes the present link, and with it any duel being played on
    // it.
    if (link_ && provider_ != i) release();
    const bool valid = i >= 0 && static_cast<std::size_t>(i) < providers_.size();
    if (!providers_enumerated_ || !valid) return 0;
    if (!Wnetcreate(i)) return -1;
    // The link and table stay after listing, so a following Wnetconnect to the same provider joins
    // from them without a second search.
    enumerate_sessions(kEnumQuiet);
    std::vector<std::string> names;
    for (const platform::NetSessionInfo& s : sessions_) names.push_back(s.name);
    return put_names(m, buf, entry, count, names);
}

std::int32_t Duel::Wnetplayers(Memory& m, Addr buf, std::uint32_t count) {
    if (!link_ || local_ == 0) return 0;
    const std::vector<std::uint32_t> ids = link_->players();
    const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(ids.size()));
    for (std::uint32_t i = 0; i < n; ++i) m.put32(buf + 4 * i, ids[i]);
    return static_cast<std::int32_t>(n);
}

std::int32_t Duel::Wnetconnect(std::int32_t i, std::string_view session, std::string_view player) {
    if (link_ && provider_ != i) release();
    // A player already connected gets the same id back, and the session and player names are not
    // looked at.
    if (local_ != 0 && link_ && link_->connected()) return static_cast<std::int32_t>(local_);
    // Worked out before connecting, because the attempt may create link_ and the desktop must be
    // hidden again exactly when it was shown.
    const bool dialogs = !link_ && (i != 0 || !providers_enumerated_);
    if (dialogs) show_dialogs(true);
    const bool valid = i >= 0 && static_cast<std::size_t>(i) < providers_.size();
    // The silent way needs an enumerated table and an index inside it; otherwise the player is
    // asked.
    const std::uint32_t id = providers_enumerated_ && valid ? Wnetopen(i, session, player) : Wnetdialogs(session, player);
    if (dialogs) show_dialogs(false);
    local_ = id;
    if (id == 0) return 0;
    if (provider_ < 0) provider_ = i;
    // Nothing of an earlier duel may reach the new one: neither batched words nor unread ones.
    // Mode 0 also makes the next Wnetmode(1) count as an entry, which clears old answers.
    batch_count_ = 0;
    mode_ = 0;
    mode_value_ = 0;
    ring_.clear();
    return static_cast<std::int32_t>(id);
}

// Joins the first session with exactly this name, or creates it when there is none, so players who
// give the same name meet whoever comes first.
std::uint32_t Duel::Wnetopen(std::int32_t i, std::string_view session, std::string_view player) {
    if (!Wnetcreate(i)) return 0;
    if (!sessions_enumerated_) enumerate_sessions(kEnumQuiet);
    // Searches afresh at each call, since enumerating again replaces the table and leaves earlier
    // iterators invalid.
    const auto named = [&] {
        return std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const platform::NetSessionInfo& s) { return s.name == session; });
    };
    std::uint32_t id = 0;
    if (auto it = named(); it != sessions_.end()) {
        id = link_->open(*it, player);
    } else {
        id = link_->create(session, player);
        // Another player made it meanwhile: join theirs.
        if (id == 0) {
            enumerate_sessions(kEnumQuiet);
            if (auto again = named(); again != sessions_.end()) id = link_->open(*again, player);
        }
    }
    // A failed attempt drops the link too, so the next one starts from a new link and a new
    // search.
    if (id == 0) release();
    return id;
}

std::uint32_t Duel::Wnetdialogs(std::string_view session, std::string_view player) {
    using platform::MessageButton;
    if (!link_) {
        // Dialog 129.
        const std::vector<std::string> names = platform::NetLink::providers();
        std::vector<MessageButton> buttons;
        // Each button's number is its provider index, so the answer can go straight to Wnetcreate,
        // and -1 is left for cancelling. The labels point into names, which must stay unchanged
        // until the box closes.
        for (std::size_t k = 0; k < names.size(); ++k)
            buttons.push_back({static_cast<int>(k), names[k].c_str(), k == 0, false});
        buttons.push_back({-1, "Cancel", false, true});
        const int chosen = platform::ask_box("ORVANE_DUEL_PROVIDER", "Choose Connection Mechanism",
                                             "Choose the connection for the duel.", buttons);
        if (chosen < 0 || !Wnetcreate(chosen)) return 0;
    }
    // Dialog 108.
    constexpr int kCreate = 1005, kConnect = 1006;
    const MessageButton game[] = {{kCreate, "Create", true, false}, {kConnect, "Connect", false, false},
                                  {-1, "Cancel", false, true}};
    const int answer = platform::ask_box("ORVANE_DUEL_GAME", "Create Game or Connect to Game?",
                                         "Create a new duel, or connect to one that is waiting?", game);
    std::uint32_t id = 0;
    if (answer == kCreate) {
        id = link_->create(session, player);
    } else if (answer == kConnect) {
        // Dialog 130.
        enumerate_sessions(kEnumDialog);
        // These labels point into sessions_, so the table must not be enumerated again before the
        // choice has been used as an index into it.
        std::vector<MessageButton> list;
        for (std::size_t k = 0; k < sessions_.size(); ++k)
            list.push_back({static_cast<int>(k), sessions_[k].name.c_str(), k == 0, false});
        list.push_back({-1, "Cancel", sessions_.empty(), true});
        const int chosen = platform::ask_box("ORVANE_DUEL_SESSION", "Select Session",
                                             sessions_.empty() ? "No duel is waiting." : "Select the duel to join.",
                                             list);
        if (chosen >= 0) id = link_->open(sessions_[static_cast<std::size_t>(chosen)], player);
    }
    // Cancelling ends here as well, so giving up in the second or third dialog also forgets the
    // provider chosen in the first.
    if (id == 0) release();
    return id;
}

// -1 drops the link and its tables. The local player's own id only closes the link, keeping the
// object, provider and session table for a later Wnetconnect; another player's id does nothing.
std::int32_t Duel::Wnetdisconnect(std::int32_t p) {
    if (!link_) return 0;
    if (local_ != 0) {
        if (p == -1) {
            release();
        } else if (static_cast<std::uint32_t>(p) == local_) {
            // Only the local player can be destroyed here.
            link_->close();
            local_ = 0;
        }
    } else if (p == -1) {
        release();
    }
    return 0;
}

void Duel::Wnetsendraw(std::int32_t from, std::int32_t to, std::span<const std::uint32_t> words) {
    // The layer never sends as another player.
    if (from != -1 && static_cast<std::uint32_t>(from) != local_) return;
    // A recipient of 0 is refused because the link takes 0 as everyone, which callers must ask for
    // with -1.
    if (to == 0 || words.empty()) return;
    link_->send(to == -1 ? 0 : static_cast<std::uint32_t>(to), words);
}

// In mode 2 words gather in the batch, which has one recipient, the one given last. The 1,025th
// word finds it full, so 1,024 are sent and the new word goes in at index 0.
std::int32_t Duel::Wnetsend(std::int32_t from, std::int32_t to, std::uint32_t word) {
    if (!link_ || local_ == 0) return 0;
    if (mode_ == 2) {
        // A full batch goes first: no word lost, none written past it.
        if (batch_count_ == kBatchWords) {
            Wnetsendraw(-1, batch_to_, batch_);
            batch_count_ = 0;
        }
        batch_[batch_count_++] = word;
        batch_to_ = to;
        return 0;
    }
    Wnetsendraw(from, to, std::span(&word, 1));
    return 0;
}

void Duel::Wnetrecv(const platform::NetPacket& p) {
    if (p.from == 0 || p.words.empty()) return;
    if (p.words[0] == kSyncTag) {
        // Fewer than four words are no answer, and no words either.
        if (p.words.size() < 4) return;
        // Outside mode 1 a synchronisation message is dropped here and never reaches the ring,
        // where it would be read as game words.
        if (mode_ != 1 || p.from == local_) return;
        const Answer a{static_cast<std::int32_t>(p.words[1]), p.words[2], p.from};
        if (answers_ == 0) {
            answers_ = 1;
            min_value_ = std::min(min_value_, a.value);
            // The partner is taken from the answer with the lowest sender id, while the value is
            // the minimum over all that took part.
            if (a.sender < partner_sender_) {
                partner_ = a.partner;
                partner_sender_ = a.sender;
            }
        } else {
            // The current exchange already has its answer, so this one waits in pending_ and
            // leaves the minima alone.
            ++answers_;
            pending_ = a;
        }
        return;
    }
    // A word that would make the ring full is dropped.
    for (const std::uint32_t w : p.words) ring_.push(w, p.from);
}

void Duel::Wnetpoll() {
    platform::NetPacket p;
    while (link_->receive(p)) Wnetrecv(p);
}

// A result of 0 can be a real word. The sender tells them apart: it is 0 only when nothing was
// read, since Wnetrecv refuses packets from player 0.
std::uint32_t Duel::Wnetreceive(std::int32_t& sender) {
    sender = 0;
    if (!link_ || local_ == 0) return 0;
    Wnetpoll();
    std::uint32_t word = 0, from = 0;
    if (!ring_.pop(word, from)) return 0;
    sender = static_cast<std::int32_t>(from);
    return word;
}

void Duel::reset_minima() {
    min_value_ = kSyncStart;
    partner_sender_ = kSyncStart;
}

std::int32_t Duel::Wnetmode(std::int32_t m, std::uint32_t v, std::uint32_t w, std::uint32_t x) {
    if (!link_ || local_ == 0) return 0;
    // Only entering the mode clears the answers. A repeated call in mode 1 must keep an early
    // answer that Wnetsync has set aside for this frame.
    if (m == 1 && mode_ != 1) {
        answers_ = 0;
        reset_minima();
    }
    mode_ = m;
    mode_value_ = v;
    if (m == 1) {
        // The receiver reads w as the value and x as the partner, and treats the message as a
        // synchronisation only when v is kSyncTag.
        const std::uint32_t message[4] = {v, w, x, 0};
        link_->send(0, message);
        // The local value competes too: with 30 here and 25 from the other player, Wnetsync gives
        // 25.
        min_value_ = std::min(min_value_, static_cast<std::int32_t>(w));
    }
    // Calling mode 2 again is how a partly filled batch gets sent, and only its filled part goes
    // out. Mode 0 discards the waiting words, while mode 1 leaves them.
    if (m == 2 && batch_count_ != 0) Wnetsendraw(-1, batch_to_, std::span(batch_).first(batch_count_));
    if (m == 0 || m == 2) batch_count_ = 0;
    return 0;
}

// The return value is 0 in every case. When no answer comes, value and partner are left as the
// caller set them.
std::int32_t Duel::Wnetsync(std::int32_t& value, std::uint32_t& partner) {
    if (!link_ || local_ == 0 || mode_ != 1) return 0;
    Wnetpoll();
    // Nobody hangs on a peer: the wait ends at once when nobody else is
    // there, and after the stall time-out when nobody answers; the frame
    // then keeps its own rate and seed.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(settings_.stall_ms);
    while (answers_ == 0 && link_->others() != 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        link_->wait(left);
        Wnetpoll();
    }
    // A player who answered and left at once: the answer was queued before
    // the leave, and may have come in after the last poll.
    if (answers_ == 0) Wnetpoll();
    if (answers_ == 0) {
        // The local value of this frame must not count in the next frame's minimum.
        reset_minima();
        return 0;
    }
    value = min_value_;
    partner = partner_;
    // Must come after the results are read and before an early answer seeds the minima again.
    reset_minima();
    // An answer that came early is the next exchange's: it seeds it, and
    // that exchange waits for no other.
    --answers_;
    // Say answers_ was 2 and is now 1, with 40 pending: the minimum starts at 40, the next
    // Wnetmode(1) with 35 lowers it to 35, and the next Wnetsync returns that without waiting.
    if (answers_ != 0) {
        if (pending_.value < kSyncStart) min_value_ = pending_.value;
        if (pending_.sender < partner_sender_) {
            partner_ = pending_.partner;
            partner_sender_ = pending_.sender;
        }
    }
    return 0;
}

// The settings are read from the environment once, here. The module keeps a pointer to the host,
// which must outlive it.
std::unique_ptr<DuelModule> duel_module(GameHost& h) {
    return std::make_unique<Duel>(duel_settings_from_environment(), &h);
}

}  // namespace orvane::host
