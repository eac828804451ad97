#pragma once

#include <chrono>
#include <cstdint>

namespace turnvale {

// The one host clock of the program and its helper: the steady clock
// (CLOCK_MONOTONIC), read since its epoch, so readings taken anywhere compare.
// A vDSO read: no lock, no allocation, any thread including the audio thread.

// Seconds, for transport times, timestamps and animations.
inline double steadySeconds() noexcept
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds, signed like the clock's own count, so differences of two
// readings need no care.
inline std::int64_t steadyNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A reader of the steady clock in nanoseconds: steadyNanos, or a clock a test
// moves by hand.
using ClockNanosFunction = std::int64_t (*)() noexcept;

} // namespace turnvale
