// Whether a sound server that gave a probe no answer is there: the rule on given
// outcomes, the sockets a client tries from a given environment and files, and what
// knocking meets on real sockets of the test's own.
#include "Turnvale/platform/audio/ServerPresence.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace turnvale;

namespace turnvale {
// Words in a failure's account.
void PrintTo(SocketKnock knock, std::ostream* out)
{
    constexpr const char* kWords[] = {"unreachable", "nobody listening", "queue full", "taken"};
    *out << kWords[static_cast<int>(knock)];
}
void PrintTo(ServerPresence presence, std::ostream* out)
{
    *out << (presence == ServerPresence::absent ? "absent" : "not answering");
}
} // namespace turnvale

TEST(ServerPresence, OnlyARefusalWithNothingListeningIsNoServer)
{
    using C = ServerConnection;
    using K = SocketKnock;
    struct Row {
        const char* what;
        ServerConnection connection;
        std::vector<SocketKnock> knocks;
        ServerPresence presence;
    };
    const std::vector<Row> rows = {
        {"no socket file", C::refused, {K::unreachable, K::unreachable}, ServerPresence::absent},
        {"a socket file left by a server that is gone", C::refused, {K::nobodyListening, K::unreachable},
            ServerPresence::absent},
        {"a stopped server's full queue", C::refused, {K::queueFull, K::unreachable}, ServerPresence::notAnswering},
        {"a full queue behind a socket nobody listens on", C::refused, {K::nobodyListening, K::queueFull},
            ServerPresence::notAnswering},
        {"a queue that had room again by the knock", C::refused, {K::taken}, ServerPresence::notAnswering},
        {"no socket a client tries is a unix one", C::refused, {}, ServerPresence::absent},
        {"taken and not answered in time", C::timedOut, {}, ServerPresence::notAnswering},
        {"hung up before it answered", C::lost, {}, ServerPresence::notAnswering},
        {"answered with an error", C::turnedAway, {}, ServerPresence::absent},
    };
    for (const Row& row : rows) EXPECT_EQ(presenceOf(row.connection, row.knocks), row.presence) << row.what;
}

TEST(ServerPresence, TheSocketsAreThoseAClientTriesInItsOrder)
{
    struct Row {
        const char* what;
        std::map<std::string, std::string> environment;
        std::map<std::string, std::string> files;
        std::vector<std::string> sockets;
    };
    const std::vector<Row> rows = {
        {"the runtime folder's, then the system's", {{"XDG_RUNTIME_DIR", "/run/user/7"}}, {},
            {"/run/user/7/pulse/native", "/var/run/pulse/native"}},
        {"PULSE_RUNTIME_PATH before the runtime folder",
            {{"PULSE_RUNTIME_PATH", "/tmp/p"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {},
            {"/tmp/p/native", "/var/run/pulse/native"}},
        {"PULSE_SERVER's unix addresses, in order, other addresses left out",
            {{"PULSE_SERVER", "unix:/a/native tcp:host {f00d}unix:/b/native /c/native tcp6:[::1]"},
                {"XDG_RUNTIME_DIR", "/run/user/7"}},
            {}, {"/a/native", "/b/native", "/c/native"}},
        {"PULSE_SERVER of a remote server alone", {{"PULSE_SERVER", "tcp:host:4713"}}, {}, {}},
        {"an empty PULSE_SERVER is none", {{"PULSE_SERVER", " "}, {"XDG_RUNTIME_DIR", "/r"}}, {},
            {"/r/pulse/native", "/var/run/pulse/native"}},
        {"the system client.conf's default-server", {{"HOME", "/h"}},
            {{"/etc/pulse/client.conf",
                "; a comment\n# default-server = unix:/no\n default-server = unix:/etc-server\n"}},
            {"/etc-server"}},
        {"the user's client.conf before the system's, its folder of more after it",
            {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}},
            {{"/cfg/pulse/client.conf", "default-server = unix:/user\n"},
                {"/cfg/pulse/client.conf.d/50-later.conf", "default-server = /later\n"},
                {"/etc/pulse/client.conf", "default-server = unix:/etc-server\n"}},
            {"/later"}},
        {"PULSE_CLIENTCONFIG alone, and without default-server the defaults",
            {{"PULSE_CLIENTCONFIG", "/mine.conf"}, {"XDG_RUNTIME_DIR", "/r"}},
            {{"/mine.conf", "autospawn = no\n"}, {"/etc/pulse/client.conf", "default-server = unix:/etc-server\n"}},
            {"/r/pulse/native", "/var/run/pulse/native"}},
        {"PULSE_SERVER before client.conf", {{"PULSE_SERVER", "/env"}, {"HOME", "/h"}},
            {{"/etc/pulse/client.conf", "default-server = unix:/etc-server\n"}}, {"/env"}},
    };
    for (const Row& row : rows) {
        ServerLookup lookup;
        lookup.environment = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = row.environment.find(name);
            return found != row.environment.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        lookup.file = [&](const std::string& path) -> std::optional<std::string> {
            const auto found = row.files.find(path);
            return found != row.files.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        lookup.confFolder = [&](const std::string& folder) {
            std::vector<std::string> inside;
            for (const auto& [path, text] : row.files)
                if (path.rfind(folder + "/", 0) == 0)
                    inside.push_back(path);
            return inside;
        };
        EXPECT_EQ(serverSockets(lookup), row.sockets) << row.what;
    }
}

namespace {

// A unix socket of the test's own at `path`, bound; listening with room for `backlog`
// when asked.
int boundSocket(const std::string& path, std::optional<int> backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || (backlog && ::listen(fd, *backlog) != 0))
        ADD_FAILURE() << "the test's socket at " << path << " failed: " << std::strerror(errno);
    return fd;
}

} // namespace

// A listener that takes nothing is told from a socket nobody listens on and from none,
// and a full queue from one with room, as the kernel tells each.
TEST(ServerPresence, AKnockTellsAFullQueueFromNobodyListeningAndNoSocket)
{
    testsupport::ScratchFolder folder{"turnvale-presence"};
    EXPECT_EQ(knockOn((folder / "none").string()), SocketKnock::unreachable);

    // Bound, never listened on: as a server killed leaves its socket file.
    const int left = boundSocket((folder / "left").string(), std::nullopt);
    EXPECT_EQ(knockOn((folder / "left").string()), SocketKnock::nobodyListening);
    ::close(left);

    const std::string path = (folder / "stopped").string();
    const int listener = boundSocket(path, 2);
    EXPECT_EQ(knockOn(path), SocketKnock::taken);
    // Each knock taken stays in the queue until the listener takes it: a stopped
    // listener's queue fills with them.
    std::size_t knocks = 1;
    SocketKnock knock = SocketKnock::taken;
    while (knock == SocketKnock::taken && knocks < 64) {
        knock = knockOn(path);
        ++knocks;
    }
    EXPECT_EQ(knock, SocketKnock::queueFull) << "after " << knocks << " knocks";
    EXPECT_LE(knocks, 4u) << "a queue of 2 took more than it holds";
    // Taken off the queue, there is room again.
    const int accepted = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(knockOn(path), SocketKnock::taken);
    ::close(accepted);
    ::close(listener);
}
