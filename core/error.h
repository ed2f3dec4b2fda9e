// Kernel errors: a number into one table of messages, shown by
// con_report_error (kernel/console.h), which waits for Enter (go on) or Esc
// (leave the kernel).
#pragma once

#include <cstdint>

namespace orvane {

enum class KernelError : std::uint8_t {
    Open = 0x01,
    NotEnoughHandle = 0x02,
    Write = 0x07,
    Create = 0x08,
    Del = 0x09,
    Read = 0x0D,
    Close = 0x0E,
    ItemTooBig = 0x0F,
    EntItemTooBig = 0x10,
    MusicTooBig = 0x11,
    LiveWithoutLoad = 0x15,
    FenlistOverflow = 0x16,
    NegativeIndex = 0x17,
    IndexTooBig = 0x18,
    ArrayNotAllocated = 0x1A,
    HimInvalidReadShort = 0x1B,
    HimKilledReadShort = 0x1C,
    HimInvalidReadInt = 0x1D,
    HimKilledReadInt = 0x1E,
    HimInvalidWriteShort = 0x1F,
    HimKilledWriteShort = 0x20,
    HimInvalidWriteInt = 0x21,
    HimKilledWriteInt = 0x22,
    ImpossibleMalloc = 0x23,
    IncorrectMfree = 0x24,
    StringTooLong = 0x25,
    PutOverflow = 0x26,
    IncorrectEntry = 0x27,
    StackOverflow = 0x28,
    StackEmpty = 0x29,
    TooManyRooms = 0x2A,
    HimInvalidReadLong = 0x2B,
    HimKilledReadLong = 0x2C,
    HimInvalidWriteLong = 0x2D,
    HimKilledWriteLong = 0x2E,
    SkyEntityKilled = 0x2F,
    HimKilledGetobj = 0x30,
    HimInvalidGetobj = 0x31,
    BadLoadName = 0x32,
    ProcNotLoaded = 0x33,
    InvalidProc = 0x34,
};

inline constexpr int kErrorMessages = 54;

}  // namespace orvane
