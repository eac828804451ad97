#pragma once

#include "tests/support/ScratchFolder.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

struct RunResult {
    int exitCode = -1; // -1 when it could not start or did not exit normally
    std::string output;
};

// Forks from one thread that lives as long as the process: a child's parent-death
// signal follows the thread that forked it, not the process.
class LifelongForker {
public:
    // Runs `forkChild` (which forks and answers the child) on the forking thread.
    static pid_t run(std::function<pid_t()> forkChild)
    {
        // Never destroyed: its thread waits for work until the process ends.
        static LifelongForker* const forker = new LifelongForker;
        std::packaged_task<pid_t()> task(std::move(forkChild));
        std::future<pid_t> child = task.get_future();
        {
            const std::lock_guard guard(forker->mutex_);
            forker->tasks_.push_back(std::move(task));
        }
        forker->posted_.notify_one();
        return child.get();
    }

private:
    LifelongForker()
    {
        std::thread([this] {
            for (;;) {
                std::packaged_task<pid_t()> task;
                {
                    std::unique_lock lock(mutex_);
                    posted_.wait(lock, [this] { return !tasks_.empty(); });
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                }
                task();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::packaged_task<pid_t()>> tasks_;
};

// Forks a child that is killed when this process ends, however it ends (a crash,
// SIGKILL, CTest's timeout), so no program a test starts outlives it. The child
// runs `execInChild`, which may make only async-signal-safe calls (everything it
// touches is made before the fork) and must end in exec or _exit. 0 when the fork
// failed.
inline pid_t forkEndingWithThisProcess(const std::function<void()>& execInChild)
{
    const pid_t parent = ::getpid();
    return LifelongForker::run([&]() -> pid_t {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have gone before the signal was asked for.
            if (::getppid() != parent)
                ::_exit(127);
            execInChild();
            ::_exit(127);
        }
        return pid > 0 ? pid : 0;
    });
}

// Starts a program (no shell, looked up on PATH) with stdout to a file and
// stderr dropped, without waiting for it; it ends with this process at the
// latest. 0 when it could not start.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile,
                          char** environment = environ)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string output = outputFile.string();
    return forkEndingWithThisProcess([&] {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out < 0 || null < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
            ::_exit(127);
        ::execvpe(argv[0], argv.data(), environment);
    });
}

// Whether the process has ended: gone, or a zombie nobody reaps (its parent gone
// in a container whose init does not reap).
inline bool processEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'Z';
}

// Ends a program spawnProgram started as Ctrl-C would (SIGINT), so that it finishes
// what it writes; one still running after five seconds is killed.
inline void interruptProgram(pid_t pid)
{
    ::kill(pid, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs a program as spawnProgram does, waits for it, and answers its exit
// code and output.
inline RunResult runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile)
{
    RunResult result;
    if (const pid_t pid = spawnProgram(arguments, outputFile); pid != 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    std::ifstream in(outputFile, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

// The same, with its output caught in a scratch folder of its own.
inline RunResult runProgram(const std::vector<std::string>& arguments)
{
    const ScratchFolder folder("turnvale-run");
    return runProgram(arguments, folder / "out");
}

} // namespace testsupport
