/*
 * Starts a child process, writes lines to its standard input and runs one thread that passes on
 * its output until end of file, then collects its exit status. The exit is recorded under
 * reapMutex_, which signal() and the destructor also take, so the pid is used for a kill only
 * while it still belongs to this child. Destruction closes the input, waits a limited time for
 * that record, and then joins the thread.
 */
#include "Turnvale/playback/HelperProcess.h"

#include "Turnvale/playback/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace turnvale {

bool HelperInput::writeLine(std::string_view line)
{
    std::string bytes(line);
    bytes.push_back('\n');
    std::lock_guard guard(mutex_);
    if (!fd_)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from where it stopped. The
        // mutex stays held across all the rounds, or another thread's line could land in the gap.
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void HelperInput::close()
{
    std::lock_guard guard(mutex_);
    fd_.reset();
}

std::variant<std::unique_ptr<HelperProcess>, std::string> HelperProcess::start(const std::string& executable,
                                                                              const std::vector<std::string>& arguments,
                                                                              Handlers handlers)
{
    auto spawned = spawnChild(executable, arguments, SpawnOptions{});
    if (auto* error = std::get_if<std::string>(&spawned))
        return *error;
    auto& child = std::get<SpawnedChild>(spawned);
    std::unique_ptr<HelperProcess> process(
        new HelperProcess(child.pid, std::make_shared<HelperInput>(std::move(child.stdinWrite))));
    // Started only once the object is complete, since the thread uses it through a bare pointer.
    // That pointer stays valid because the destructor joins the thread; a handler must therefore
    // not destroy the process from this thread.
    process->reader_ = std::jthread(
        [p = process.get(), fd = std::move(child.stdoutRead), h = std::move(handlers)]() mutable {
            p->readAndReap(std::move(fd), std::move(h));
        });
    return process;
}

HelperProcess::HelperProcess(pid_t pid, std::shared_ptr<HelperInput> input)
    : pid_(pid)
    , input_(std::move(input))
{
}

HelperProcess::~HelperProcess()
{
    // End of file on its input ends a conforming helper; one that lingers is
    // killed so that the owner never hangs here.
    input_->close();
    {
        std::unique_lock lock(reapMutex_);
        // The predicate also covers an exit recorded before the wait began. On a timeout the lock
        // is held again, so the pid cannot be reaped between the check and the kill.
        if (!reaped_.wait_for(lock, std::chrono::seconds(5), [&] { return isReaped_; }))
            ::kill(pid_, SIGKILL);
    }
    if (reader_.joinable())
        reader_.join();
}

void HelperProcess::signal(int signalNumber)
{
    std::lock_guard guard(reapMutex_);
    if (!isReaped_)
        ::kill(pid_, signalNumber);
}

void HelperProcess::readAndReap(UniqueFd stdoutRead, Handlers handlers)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(stdoutRead.get(), buffer, sizeof buffer);
        if (n > 0) {
            if (handlers.onOutput)
                handlers.onOutput(std::string(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // end of file, or a read error that will not go away
    }
    stdoutRead.reset();

    // Wait for the exit without reaping, so that signal() can still address
    // the pid safely; reap under the lock.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    Termination termination;
    {
        std::lock_guard guard(reapMutex_);
        int status = 0;
        pid_t reaped = -1;
        do {
            // The child has already exited here, so this returns at once and the lock is held only
            // briefly.
            reaped = ::waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == pid_ && WIFSIGNALED(status))
            termination = Termination{true, WTERMSIG(status)};
        else if (reaped == pid_ && WIFEXITED(status))
            termination = Termination{false, WEXITSTATUS(status)};
        isReaped_ = true;
        exited_.store(true, std::memory_order_release);
    }
    reaped_.notify_all();
    // Called outside the lock and after the exit is recorded, so the handler sees isRunning() as
    // false and may call signal() without a deadlock.
    if (handlers.onTermination)
        handlers.onTermination(termination);
}

} // namespace turnvale
