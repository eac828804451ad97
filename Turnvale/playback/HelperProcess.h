#pragma once

#include "Turnvale/platform/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <variant>
#include <vector>

namespace turnvale {

// The write end of the helper's standard input. Every line goes out under one
// mutex, whole, so lines from the main thread and the feed thread never
// interleave whatever their length. Any thread.
class HelperInput final {
public:
    explicit HelperInput(UniqueFd fd) : fd_(std::move(fd)) {}
    // Writes `line` and a line feed; false once the pipe is closed or broken.
    bool writeLine(std::string_view line);
    // Closes the pipe (the helper then sees end of file); later writes fail.
    void close();

private:
    std::mutex mutex_;
    UniqueFd fd_;
};

// A started helper process: its standard input, and a thread that reads its
// standard output and then reaps it. Handlers run on that thread. Owned by
// one thread (the main thread for the video client).
class HelperProcess final {
public:
    struct Termination {
        bool bySignal = false;
        int status = 0; // signal number or exit status
        bool operator==(const Termination&) const = default;
    };
    struct Handlers {
        std::function<void(std::string bytes)> onOutput; // never empty bytes
        std::function<void(Termination)> onTermination;  // once, after the last output
    };

    // Answers the process or the error's description.
    static std::variant<std::unique_ptr<HelperProcess>, std::string> start(const std::string& executable,
                                                                          const std::vector<std::string>& arguments,
                                                                          Handlers handlers);

    // Closes the helper's input and waits for its exit (killing it when it
    // lingers), then for the reader thread.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning() const { return !exited_.load(std::memory_order_acquire); }
    const std::shared_ptr<HelperInput>& input() const { return input_; }
    // Sends `signal` unless the process has been reaped (so never to a reused pid).
    void signal(int signalNumber);

private:
    HelperProcess(pid_t pid, std::shared_ptr<HelperInput> input);
    void readAndReap(UniqueFd stdoutRead, Handlers handlers);

    pid_t pid_;
    std::shared_ptr<HelperInput> input_;
    std::atomic<bool> exited_{false};
    std::mutex reapMutex_;
    std::condition_variable reaped_;
    bool isReaped_ = false;
    std::jthread reader_;
};

} // namespace turnvale
