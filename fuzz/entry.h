// The libFuzzer entry of a fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

// The libFuzzer entry for a harness type with run(data, size): one harness
// for the whole fuzzing process.
#define ORVANE_FUZZ_HARNESS(Type)                                                   \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        static Type harness;                                                        \
        harness.run(data, size);                                                    \
        return 0;                                                                   \
    }
