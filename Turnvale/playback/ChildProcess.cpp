/*
 * Starts a child program with its standard streams on pipes or /dev/null and hands our ends of the
 * pipes to the caller. Every descriptor is owned from the moment it exists, so a failure at any
 * step closes what was opened before it and comes back as text.
 */
#include "Turnvale/playback/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace turnvale {

void ignoreBrokenPipeSignal()
{
    // Signal dispositions belong to the whole process, so setting this once is enough for all
    // threads.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

std::variant<SpawnedChild, std::string> spawnChild(const std::string& path, const std::vector<std::string>& arguments,
                                                   SpawnOptions options)
{
    ignoreBrokenPipeSignal();

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    UniqueFd inRead;
    UniqueFd inWrite;
    UniqueFd devNullIn;
    if (options.pipeStdin) {
        // Setting close-on-exec as the pipe is created leaves no moment in which a child spawned
        // by another thread could inherit these ends and hold off EOF.
        if (pipe2(inPipe, O_CLOEXEC) != 0)
            return errorText(errno);
        inRead.reset(inPipe[0]);
        inWrite.reset(inPipe[1]);
    } else {
        devNullIn.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!devNullIn)
            return errorText(errno);
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return errorText(errno);
    UniqueFd outRead(outPipe[0]);
    UniqueFd outWrite(outPipe[1]);

    SpawnSetup setup;
    // The application ignores SIGPIPE; the child starts with the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so it has to be reset explicitly.
    sigaddset(&defaults, SIGPIPE);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &emptyMask);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // dup2 onto 0/1/2 clears close-on-exec for the child's copies only.
    posix_spawn_file_actions_adddup2(&setup.actions, options.pipeStdin ? inRead.get() : devNullIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO);
    if (options.discardStderr)
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The pointers refer to the strings of path and arguments, which outlive the spawn call; the
    // list must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted here.
    const int error = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0)
        return errorText(error);

    SpawnedChild child;
    child.pid = pid;
    // Still invalid here when no stdin pipe was asked for.
    child.stdinWrite = std::move(inWrite);
    child.stdoutRead = std::move(outRead);
    return child; // the child's ends close here, so EOF follows the child's exit
}

} // namespace turnvale
