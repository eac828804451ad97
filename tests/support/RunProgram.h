#pragma once

#include "tests/support/ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

struct RunResult {
    int exitCode = -1; // -1 when it could not start or did not exit normally
    std::string output;
};

// Starts a program (no shell, looked up on PATH) with stdout to a file and
// stderr dropped, without waiting for it; 0 when it could not start.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, const std::filesystem::path& outputFile,
                          char** environment = environ)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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
