// A fresh directory of a test's own under the system's temporary directory,
// named by the process and the test so that parallel runs never share one.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvane::test {

inline std::filesystem::path fresh_test_dir(std::string_view prefix, std::string_view test,
                                            std::initializer_list<const char*> subdirs = {}) {
    // Built piece by piece: g++ 12 misreads a chain of + on strings as an
    // overlapping copy.
    std::string name = "orvane_";
    name.append(prefix).append("_").append(std::to_string(getpid())).append("_").append(test);
    const std::filesystem::path root = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const char* d : subdirs) std::filesystem::create_directories(root / d);
    return root;
}

}  // namespace orvane::test
