// The registry in place of the original system's: a tree of keys, each with
// a class and string values (the default value is named ""), kept in one
// file under the user's configuration directory. Names are split at '\',
// compared without case and kept as first written; ".." is a name like any
// other, never a parent. The file is read whole and written whole (a
// temporary file, synced, renamed over it) under a lock, so that two
// writers never lose each other's change and a reader never sees half a
// file; a damaged file is reported and never written over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// The keys in memory.
class KeyTree {
public:
    KeyTree();
    KeyTree(const KeyTree& other);
    KeyTree& operator=(const KeyTree& other);
    ~KeyTree();

    // Creates every missing key of the path, the last with `key_class`; an
    // existing key keeps its class. False for an empty name in the path.
    bool create_key(std::string_view path, std::string_view key_class = {});
    bool open_key(std::string_view path) const;
    std::optional<std::string> key_class(std::string_view path) const;
    // The key's value (name "" is the default value); none when either is
    // missing.
    std::optional<std::string> query_value(std::string_view path, std::string_view name) const;
    // False when the key does not exist.
    bool set_value(std::string_view path, std::string_view name, std::string_view value);
    bool delete_value(std::string_view path, std::string_view name);
    // The key with all its subkeys; false when it does not exist.
    bool delete_key(std::string_view path);
    std::optional<std::size_t> count_subkeys(std::string_view path) const;

    bool operator==(const KeyTree& other) const;

    // The file's text, and the tree it holds (none: damaged).
    std::string serialize() const;
    static std::optional<KeyTree> parse(std::string_view text);

    struct Node;

private:
    std::unique_ptr<Node> root_;
};

class KeyStore {
public:
    // "$XDG_CONFIG_HOME/orvane/keys" (default ~/.config); empty when neither
    // the variable nor HOME is set.
    static std::filesystem::path default_path();

    explicit KeyStore(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

    // The keys as they are now (no file: none at all); none when the file
    // cannot be read or is damaged, with the reason in `why`.
    std::optional<KeyTree> read(std::string* why = nullptr) const;
    // Locks the store, reads it, lets `change` work on the keys and writes
    // them back whole when it answers true. False, with the reason, when
    // the store cannot be locked, read (a damaged file is left as it is)
    // or written; also when `change` answers false (nothing is written).
    bool update(const std::function<bool(KeyTree&)>& change, std::string* why = nullptr);

private:
    std::filesystem::path file_;
};

}  // namespace orvane::platform
