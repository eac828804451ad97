#pragma once

#include "Turnvale/platform/UniqueFd.h"

#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace turnvale {

// Starting a child program with pipes (posix_spawn; every descriptor of ours
// is close-on-exec, so the child inherits only its three standard streams).
struct SpawnedChild {
    pid_t pid = -1;
    UniqueFd stdinWrite;  // invalid unless SpawnOptions::pipeStdin
    UniqueFd stdoutRead;
};

struct SpawnOptions {
    bool pipeStdin = true;      // else the child reads /dev/null
    bool discardStderr = false; // else the child shares our standard error
};

// Starts `path` (an absolute path; PATH is never searched) with `arguments`
// after argv[0]. The child gets default signal handling and an empty signal
// mask. Answers the child or the error's description. Any thread.
std::variant<SpawnedChild, std::string> spawnChild(const std::string& path, const std::vector<std::string>& arguments,
                                                   SpawnOptions options);

// Writing to a pipe whose reader is gone must be an error, not a signal that
// ends the application. Idempotent; any thread.
void ignoreBrokenPipeSignal();

} // namespace turnvale
