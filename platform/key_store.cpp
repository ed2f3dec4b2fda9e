/*
 * Keeps a tree of named keys with string values and saves it as one text file of tab-separated
 * lines. KeyStore takes a lock, loads the text and has KeyTree::parse build the tree; a change
 * goes back through serialize and a temporary file. Within the tree, split cuts a path into names
 * and fold makes the map keys, so lookups ignore ASCII case while nodes keep their first spelling.
 * The text depends on an order that Node::write produces and parse demands: a key's line stands
 * before those of its values and subkeys.
 */
#include "platform/key_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

// Folds A to Z only, whatever the locale; names that differ in the case of an accented letter stay
// different keys.
std::string fold(std::string_view s) {
    std::string f(s);
    for (char& c : f)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return f;
}

// The names of a path; none when one is empty. The empty path is the root.
std::optional<std::vector<std::string_view>> split(std::string_view path) {
    // The parts are views into the path, so the caller's text has to outlive them. "A\B" gives A
    // and B; "\A", "A\" and "A\\B" each hold an empty name and give none.
    std::vector<std::string_view> parts;
    if (path.empty()) return parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = path.find('\\', at);
        const std::string_view part = path.substr(at, end == std::string_view::npos ? path.npos : end - at);
        if (part.empty()) return std::nullopt;
        parts.push_back(part);
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

constexpr std::string_view kHeader = "orvane keys 1\n";

std::string escape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // A raw tab or line end would be taken for the format's own, and a bare '%' for an escape:
        // "50%" becomes "50%25", a tab "%09". The backslash stays, since it still has to separate
        // the names of a path.
        if (c == '%' || c == '\t' || c == '\n' || c == '\r' || c == 0) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two digits must follow: "%4" has size 2 and 0 + 2 reaches it, so it is refused, while
        // "%41" passes.
        if (i + 2 >= s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t k = 1; k <= 2; ++k) {
            const char c = s[i + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return std::nullopt;
        }
        out += static_cast<char>(v);
        i += 2;
    }
    return out;
}

// Empty fields are kept, as the format needs: a key without a class ends in a tab and must still
// count three fields. Raw tabs are separators only, since escape leaves none inside a field.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string_view::npos ? line.npos : tab - at));
        if (tab == std::string_view::npos) return f;
        at = tab + 1;
    }
}

}  // namespace

struct KeyTree::Node {
    std::string name;
    std::string key_class;
    std::map<std::string, std::pair<std::string, std::string>> values;  // folded name -> name, value
    std::map<std::string, std::unique_ptr<Node>> children;              // folded name -> key

    std::unique_ptr<Node> copy() const {
        auto n = std::make_unique<Node>();
        n->name = name;
        n->key_class = key_class;
        n->values = values;
        for (const auto& [k, c] : children) n->children.emplace(k, c->copy());
        return n;
    }

    // Spelling counts here, unlike in lookups: trees whose names differ only in case are unequal.
    // The sizes are compared first, so the two iterators below reach their ends together.
    bool same(const Node& o) const {
        if (name != o.name || key_class != o.key_class || values != o.values || children.size() != o.children.size())
            return false;
        for (auto a = children.begin(), b = o.children.begin(); a != children.end(); ++a, ++b)
            if (a->first != b->first || !a->second->same(*b->second)) return false;
        return true;
    }

    // Writes what lies under the path, not the key itself, whose K line the caller has already
    // written; so each parent precedes its children. Maps are walked in folded order, and equal
    // trees give equal text.
    void write(std::string& out, const std::string& path) const {
        for (const auto& [k, v] : values) out += "V\t" + escape(path) + "\t" + escape(v.first) + "\t" + escape(v.second) + "\n";
        for (const auto& [k, c] : children) {
            const std::string p = path.empty() ? c->name : path + "\\" + c->name;
            out += "K\t" + escape(p) + "\t" + escape(c->key_class) + "\n";
            c->write(out, p);
        }
    }
};

namespace {

// The empty path gives the root, as split then returns no parts. Null means a malformed path as
// well as a missing key, so callers cannot tell the two apart.
KeyTree::Node* find(KeyTree::Node* root, std::string_view path) {
    const auto parts = split(path);
    if (!parts) return nullptr;
    KeyTree::Node* n = root;
    for (const std::string_view p : *parts) {
        const auto it = n->children.find(fold(p));
        if (it == n->children.end()) return nullptr;
        n = it->second.get();
    }
    return n;
}

}  // namespace

KeyTree::KeyTree() : root_(std::make_unique<Node>()) {}
// No move constructor is declared, so a move comes here too and copies. That keeps root_ from
// being null, and the methods use it unchecked.
KeyTree::KeyTree(const KeyTree& other) : root_(other.root_->copy()) {}
KeyTree& KeyTree::operator=(const KeyTree& other) {
    if (this != &other) root_ = other.root_->copy();
    return *this;
}
KeyTree::~KeyTree() = default;

bool KeyTree::create_key(std::string_view path, std::string_view key_class) {
    const auto parts = split(path);
    if (!parts || parts->empty()) return false;
    Node* n = root_.get();
    for (std::size_t i = 0; i < parts->size(); ++i) {
        auto& slot = n->children[fold((*parts)[i])];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = std::string((*parts)[i]);
            // Only the last key, and only when new, takes the class: creating "A\B" in an empty
            // tree leaves the class of A empty.
            if (i + 1 == parts->size()) slot->key_class = std::string(key_class);
        }
        n = slot.get();
    }
    return true;
}

bool KeyTree::open_key(std::string_view path) const { return find(root_.get(), path) != nullptr; }

std::optional<std::string> KeyTree::key_class(std::string_view path) const {
    const Node* n = find(root_.get(), path);
    if (n == nullptr) return std::nullopt;
    return n->key_class;
}

std::optional<std::string> KeyTree::query_value(std::string_view path, std::string_view name) const {
    const Node* n = find(root_.get(), path);
    if (n == nullptr) return std::nullopt;
    const auto it = n->values.find(fold(name));
    if (it == n->values.end()) return std::nullopt;
    return it->second.second;
}

bool KeyTree::set_value(std::string_view path, std::string_view name, std::string_view value) {
    Node* n = find(root_.get(), path);
    // The root holds no values: their lines would carry an empty path, which parse refuses.
    if (n == nullptr || n == root_.get()) return false;
    auto [it, fresh] = n->values.try_emplace(fold(name), std::string(name), std::string(value));
    if (!fresh) it->second.second = std::string(value);
    return true;
}

bool KeyTree::delete_value(std::string_view path, std::string_view name) {
    Node* n = find(root_.get(), path);
    return n != nullptr && n->values.erase(fold(name)) == 1;
}

bool KeyTree::delete_key(std::string_view path) {
    const auto parts = split(path);
    if (!parts || parts->empty()) return false;
    Node* parent = root_.get();
    // Stops one name short of the end, because the parent's map owns the key: erasing the entry
    // there destroys the node and everything below it.
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const auto it = parent->children.find(fold((*parts)[i]));
        if (it == parent->children.end()) return false;
        parent = it->second.get();
    }
    return parent->children.erase(fold(parts->back())) == 1;
}

std::optional<std::size_t> KeyTree::count_subkeys(std::string_view path) const {
    const Node* n = find(root_.get(), path);
    if (n == nullptr) return std::nullopt;
    return n->children.size();
}

bool KeyTree::operator==(const KeyTree& other) const { return root_->same(*other.root_); }

std::string KeyTree::serialize() const {
    std::string out(kHeader);
    root_->write(out, "");
    return out;
}

std::optional<KeyTree> KeyTree::parse(std::string_view text) {
    if (!text.starts_with(kHeader)) return std::nullopt;
    text.remove_prefix(kHeader.size());
    KeyTree t;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;  // cut short
        const std::vector<std::string_view> f = fields(text.substr(0, nl));
        text.remove_prefix(nl + 1);
        if (f.size() == 3 && f[0] == "K") {
            const auto path = unescape(f[1]), cls = unescape(f[2]);
            if (!path || !cls) return std::nullopt;
            const auto parts = split(*path);
            if (!parts || parts->empty()) return std::nullopt;
            // Each key after its parent, once.
            const std::string parent = path->substr(0, path->size() - parts->back().size() - (parts->size() > 1));
            // For "A\Bc" the parent is 4 - 2 - 1 = 1 character long, "A"; for "A" alone it is
            // empty, the root, which opens. A key already present in another spelling counts as a
            // duplicate.
            if (!t.open_key(parent) || t.open_key(*path)) return std::nullopt;
            t.create_key(*path, *cls);
        } else if (f.size() == 4 && f[0] == "V") {
            const auto path = unescape(f[1]), name = unescape(f[2]), value = unescape(f[3]);
            if (!path || !name || !value || !t.open_key(*path) || path->empty()) return std::nullopt;
            if (t.query_value(*path, *name)) return std::nullopt;
            t.set_value(*path, *name, *value);
        } else {
            return std::nullopt;
        }
    }
    return t;
}

fs::path KeyStore::default_path() {
    fs::path base;
    // A value without a leading '/' counts as not set, since it would depend on the working
    // directory. The empty result makes read and update fail with a reason.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && *c == '/') {
        base = c;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') {
        base = fs::path(h) / ".config";
    } else {
        return {};
    }
    return base / "orvane" / "keys";
}

namespace {

std::string reason(const char* what, const fs::path& p, int err) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

// The lock beside the file, held until the descriptor closes.
int lock(const fs::path& file, int how, std::string* why) {
    // The lock is a separate file because store replaces the data file by a rename, and a lock on
    // the old one would mean nothing to whoever opens the new one. If the directory cannot be
    // made, the open below reports it.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path l = file.string() + ".lock";
    int fd;
    do fd = ::open(l.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (why) *why = reason("cannot open", l, errno);
        return -1;
    }
    int r;
    do r = ::flock(fd, how);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (why) *why = reason("cannot lock", l, errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The file's text; an empty text when there is none. None on an error.
std::optional<std::string> slurp(const fs::path& file, std::string* why) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A file not there yet is no error: load turns the empty text into an empty tree, and
        // update can then create the file.
        if (errno == ENOENT) return std::string();
        if (why) *why = reason("cannot open", file, errno);
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (why) *why = reason("cannot read", file, errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<KeyTree> load(const fs::path& file, std::string* why) {
    const std::optional<std::string> text = slurp(file, why);
    if (!text) return std::nullopt;
    if (text->empty()) return KeyTree();
    std::optional<KeyTree> t = KeyTree::parse(*text);
    if (!t && why) *why = "the key store " + file.string() + " is damaged";
    return t;
}

bool store(const fs::path& file, const std::string& text, std::string* why) {
    // The temporary file lies in the target's directory, so that rename stays on one file system
    // and replaces the target in one step. mkostemp overwrites the X's in place, after which tmp
    // holds the real name.
    std::string tmp = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = reason("cannot create", tmp, errno);
        return false;
    }
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the name points to it, or a crash could leave the new
    // file without its contents. Up to the rename, any error leaves the old file in place.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        if (why) *why = reason("cannot write", file, err);
        return false;
    }
    // The rename itself reaches the disk with the directory.
    if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

std::optional<KeyTree> KeyStore::read(std::string* why) const {
    if (file_.empty()) {
        if (why) *why = "no configuration directory (neither XDG_CONFIG_HOME nor HOME is set)";
        return std::nullopt;
    }
    const int l = lock(file_, LOCK_SH, why);
    if (l < 0) return std::nullopt;
    std::optional<KeyTree> t = load(file_, why);
    ::close(l);
    return t;
}

bool KeyStore::update(const std::function<bool(KeyTree&)>& change, std::string* why) {
    if (file_.empty()) {
        if (why) *why = "no configuration directory (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    // One exclusive lock spans reading, changing and writing, so no other update falls in between.
    // The change function must not call read or update on the same store: they open the lock file
    // anew and would wait for this lock forever.
    const int l = lock(file_, LOCK_EX, why);
    if (l < 0) return false;
    std::optional<KeyTree> t = load(file_, why);
    bool ok = false;
    if (t) {
        ok = change(*t);
        if (ok) ok = store(file_, t->serialize(), why);
        else if (why) *why = "nothing was changed";
    }
    ::close(l);
    return ok;
}

}  // namespace orvane::platform
