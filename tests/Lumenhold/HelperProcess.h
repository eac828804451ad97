/*
 * Starts a child process with its three standard streams on pipes and lets a test talk to it line
 * by line. The constructor builds the arguments and environment and spawns; send writes commands,
 * and the two line readers take replies from a buffer kept for each stream. finish reads both
 * streams to their end and collects the exit status, so the child has to be told to end first, by
 * a command or by closeInput, unless it ends by itself. A child that was never finished is killed
 * by the destructor.
 */
#pragma once

// Runs the real lumenhold program with pipes on its standard streams, on the
// offscreen Qt platform.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace lumenhold::test {

class HelperProcess {
public:
    explicit HelperProcess(const std::vector<std::string>& arguments = {},
                           const std::vector<std::string>& environment = {}, const std::string& workingFolder = {})
    {
        int input[2];
        int output[2];
        int error[2];
        // Close-on-exec keeps the test's own pipe ends out of the child. If the child inherited
        // the writing end of its own input, it would never see that input end. On failure pid_
        // stays -1 and started() is false.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copies made by dup2 do not carry close-on-exec, so streams 0, 1 and 2 are what the
        // child keeps of the pipes.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        std::vector<std::string> argumentTexts = {LUMENHOLD_EXECUTABLE};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        // The pointers lead into argumentTexts, so that list must be complete before they are
        // taken and stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& text : argumentTexts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        // `environment` entries replace inherited ones of the same name; an
        // entry without "=" only removes the name.
        const auto nameOf = [](const std::string& text) { return text.substr(0, text.find('=')); };
        // Names are compared up to the "=": the entry "DISPLAY" matches an inherited "DISPLAY=:0"
        // and keeps it out.
        const auto overridden = [&](const std::string& text) {
            for (const std::string& entry : environment)
                if (nameOf(entry) == nameOf(text))
                    return true;
            return false;
        };
        std::vector<std::string> environmentTexts;
        if (!overridden("QT_QPA_PLATFORM"))
            environmentTexts.push_back("QT_QPA_PLATFORM=offscreen");
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // These two are dropped even when the caller does not mention them, so a test does not
            // depend on the shell it was started from. The caller's own values are added in the
            // next loop.
            if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("TURNVALE_RINGBUF_LOG=")
                && !overridden(text))
                environmentTexts.push_back(text);
        }
        for (const std::string& entry : environment)
            if (entry.find('=') != std::string::npos)
                environmentTexts.push_back(entry);
        std::vector<char*> envp;
        for (std::string& text : environmentTexts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno, and it takes the path as
        // it is, without searching PATH.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        // The child's ends are closed here after the spawn: while the test still held a writing
        // end, reading the output would never reach its end.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(error[1]);
        input_ = input[1];
        output_ = output[0];
        error_ = error[0];
    }

    // Killing without waiting would leave a zombie, so the child is reaped as well. After finish
    // there is no process left to signal.
    ~HelperProcess()
    {
        closeInput();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {output_, error_})
            if (fd >= 0)
                ::close(fd);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Adds the line feed that ends a command; true when the pipe took the whole text.
    bool send(const std::string& line)
    {
        const std::string text = line + "\n";
        return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Gives the child end of input. Setting -1 makes a second call harmless, which the destructor
    // relies on.
    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    // The next line of standard output; nothing at its end or after the
    // safety timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return readLineFrom(output_, pending_, timeout);
    }
    std::optional<std::string> readErrorLine(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return readLineFrom(error_, pendingError_, timeout);
    }

private:
    // Here pending_ is the buffer passed in and hides the member of that name; readErrorLine
    // passes pendingError_.
    std::optional<std::string> readLineFrom(int fd, std::string& pending_, std::chrono::milliseconds timeout)
    {
        // One deadline for the whole call, so output that trickles in without a line feed cannot
        // extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Looked at before the clock, so a line already buffered is returned even with no time
            // left. After a read of "a\nb", "a" is returned and "b" stays for the next call.
            const std::size_t lf = pending_.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd entry{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check decides.
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
    }

public:

    // Reads standard output and error to their end, then waits for the exit.
    struct Ending {
        std::string standardOutput;
        std::string standardError;
        int status = -1; // the raw wait status
    };
    Ending finish()
    {
        Ending ending;
        // Output that was read but not yet returned as a line comes first, so nothing a test left
        // unread is lost.
        ending.standardOutput = pending_;
        pending_.clear();
        bool outputOpen = true;
        bool errorOpen = true;
        // Both streams are drained together: a child blocked on a full error pipe would never
        // close its output.
        while (outputOpen || errorOpen) {
            // poll skips a negative descriptor, so a stream that has ended no longer wakes the
            // loop.
            pollfd entries[2] = {{outputOpen ? output_ : -1, POLLIN, 0}, {errorOpen ? error_ : -1, POLLIN, 0}};
            if (::poll(entries, 2, 30000) <= 0) {
                ::kill(pid_, SIGKILL); // hung: a failure, not a wait without end
                break;
            }
            char buffer[4096];
            for (int i = 0; i < 2; ++i) {
                // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and
                // marks the stream as ended.
                if ((entries[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                const ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
                if (count <= 0) {
                    (i == 0 ? outputOpen : errorOpen) = false;
                    continue;
                }
                (i == 0 ? ending.standardOutput : ending.standardError).append(buffer, static_cast<std::size_t>(count));
            }
        }
        ::waitpid(pid_, &ending.status, 0);
        // Once reaped, the process id may be given to another process, so the destructor must not
        // signal it.
        exited_ = true;
        return ending;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    bool exited_ = false;
    std::string pending_;
    std::string pendingError_;
};

} // namespace lumenhold::test
