#pragma once

#include <functional>
#include <string_view>

namespace turnvale {

// Writes `line` and a line feed to standard output as one unit, flushed, so
// that lines from different threads never interleave. Any thread; never fails.
// On a thread that holds its lines (below), the line goes to the holder instead.
void writeStandardOutputLine(std::string_view line);

// While it lives, the lines the constructing thread writes go to `sink`
// (without the line feed): for work started before the line that must come
// out ahead of its own. The sink may write them later with writeHeldLine.
// One per thread at a time; the constructing thread only.
class ThreadLineHold {
public:
    explicit ThreadLineHold(std::function<void(std::string_view)> sink);
    ~ThreadLineHold();
    ThreadLineHold(const ThreadLineHold&) = delete;
    ThreadLineHold& operator=(const ThreadLineHold&) = delete;

private:
    std::function<void(std::string_view)> sink_;
};

// Writes a line to standard output past any hold. Any thread.
void writeHeldLine(std::string_view line);

} // namespace turnvale
