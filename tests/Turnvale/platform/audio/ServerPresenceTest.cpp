// Whether a sound server that gave a probe no answer is there: the rule on given
// outcomes, the sockets a client tries from a given environment and files, and what
// knocking meets on real sockets of the test's own.
#include "Turnvale/platform/audio/ServerPresence.h"

#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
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
        {"the runtime folder's, then the system's", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/h"}}, {},
            {"/run/user/7/pulse/native", "/var/run/pulse/native"}},
        {"PULSE_RUNTIME_PATH before the runtime folder",
            {{"PULSE_RUNTIME_PATH", "/tmp/p"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {},
            {"/tmp/p/native", "/var/run/pulse/native"}},
        {"an empty runtime folder is one", {{"XDG_RUNTIME_DIR", ""}, {"HOME", "/h"}}, {},
            {"/pulse/native", "/var/run/pulse/native"}},
        {"without a runtime folder, the link beside the home's .config client.conf, named after the machine",
            {{"HOME", "/h"}}, {{"/etc/machine-id", "f00d\n"}},
            {"/h/.config/pulse/f00d-runtime/native", "/var/run/pulse/native"}},
        {"without a runtime folder, the link in the legacy folder where there is one", {{"HOME", "/h"}},
            {{"/etc/machine-id", "f00d\n"}, {"/h/.pulse/", ""}},
            {"/h/.pulse/f00d-runtime/native", "/var/run/pulse/native"}},
        {"without a runtime folder, the link in XDG_CONFIG_HOME's, where no legacy folder is",
            {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}}, {{"/etc/machine-id", "f00d\n"}},
            {"/cfg/pulse/f00d-runtime/native", "/var/run/pulse/native"}},
        {"an XDG_CONFIG_HOME that is not absolute gives no link to try", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "cfg"}},
            {{"/etc/machine-id", "f00d\n"}}, {"/var/run/pulse/native"}},
        {"without HOME, the home of the password database", {}, {{"/etc/machine-id", "f00d\n"}},
            {"/pw/.config/pulse/f00d-runtime/native", "/var/run/pulse/native"}},
        {"a HOME that is not absolute is none", {{"HOME", "h"}}, {{"/h/.pulse/client.conf", "default-server = /no\n"}},
            {"/var/run/pulse/native"}},
        {"the machine's id from D-Bus's file without the system's", {{"HOME", "/h"}},
            {{"/var/lib/dbus/machine-id", "beef\n"}},
            {"/h/.config/pulse/beef-runtime/native", "/var/run/pulse/native"}},
        {"the host's name for an empty id", {{"HOME", "/h"}},
            {{"/etc/machine-id", "\n"}, {"/var/lib/dbus/machine-id", "beef\n"}},
            {"/h/.config/pulse/host-runtime/native", "/var/run/pulse/native"}},
        {"PULSE_SERVER's unix addresses of this machine, in order, other addresses left out",
            {{"PULSE_SERVER",
                 "unix:/a/native tcp:host {f00d}unix:/b/native {beef}/elsewhere /c/native tcp6:[::1] {f00d"},
                {"XDG_RUNTIME_DIR", "/run/user/7"}},
            {{"/etc/machine-id", "f00d\n"}}, {"/a/native", "/b/native", "/c/native"}},
        {"PULSE_SERVER of a remote server alone", {{"PULSE_SERVER", "tcp:host:4713"}}, {}, {}},
        {"an empty PULSE_SERVER names none", {{"PULSE_SERVER", " "}, {"XDG_RUNTIME_DIR", "/r"}}, {}, {}},
        {"the system client.conf's default-server", {{"HOME", "/h"}},
            {{"/etc/pulse/client.conf",
                "; a comment\n# default-server = unix:/no\n default-server = unix:/etc-server\n"}},
            {"/etc-server"}},
        {"the legacy client.conf first, then the home's .config one; XDG_CONFIG_HOME's is not read",
            {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}},
            {{"/cfg/pulse/client.conf", "default-server = unix:/xdg\n"},
                {"/h/.pulse/client.conf", "default-server = unix:/legacy\n"},
                {"/h/.config/pulse/client.conf", "default-server = unix:/user\n"}},
            {"/legacy"}},
        {"the user's client.conf before the system's, its folder of more after it",
            {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/cfg"}},
            {{"/cfg/pulse/client.conf", "default-server = unix:/xdg\n"},
                {"/h/.config/pulse/client.conf", "default-server = unix:/user\n"},
                {"/h/.config/pulse/client.conf.d/50-later.conf", "default-server = /later\n"},
                {"/etc/pulse/client.conf", "default-server = unix:/etc-server\n"}},
            {"/later"}},
        {"a client.conf's entry of another machine left out", {{"HOME", "/h"}},
            {{"/etc/machine-id", "f00d\n"}, {"/h/.pulse/client.conf", "default-server = {beef}/there /here\n"}},
            {"/here"}},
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
        // A folder is there when a file is named inside it.
        lookup.isFolder = [&](const std::string& folder) {
            return std::any_of(row.files.begin(), row.files.end(),
                [&](const auto& file) { return file.first.rfind(folder + "/", 0) == 0; });
        };
        lookup.passwordHome = [] { return std::optional<std::string>("/pw"); };
        lookup.hostName = [] { return std::string("host"); };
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

namespace {

namespace fs = std::filesystem;

// A scratch world a libpulse client is started in: a home, a runtime folder, a config
// folder, a temporary folder and a folder for the sockets client.conf and PULSE_SERVER
// name, each "$ROOT/..." in a row's texts.
struct ClientWorld {
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::pair<std::string, std::string>> files; // under $ROOT
        std::vector<std::string> folders;                       // under $ROOT
    };

    explicit ClientWorld(const Row& row)
    {
        for (const char* folder : {"home", "config", "tmp", "sockets", "pulse-runtime", "runtime/pulse"})
            fs::create_directories(root_ / folder);
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(root_ / "runtime/pulse", fs::perms::owner_all, fs::perm_options::replace);
        for (const std::string& folder : row.folders) fs::create_directories(root_ / folder);
        for (const auto& [path, text] : row.files) {
            fs::create_directories((root_ / path).parent_path());
            std::ofstream(root_ / path) << rooted(text);
        }
        for (const auto& [name, value] : row.environment) environment_[name] = rooted(value);
        // A folder of libpulse's own for anything it makes, and no display to ask.
        environment_["TMPDIR"] = (root_ / "tmp").string();
    }

    std::string rooted(std::string text) const
    {
        for (std::size_t at; (at = text.find("$ROOT")) != std::string::npos;) text.replace(at, 5, root().string());
        return text;
    }

    // Runs the client once in the row's environment: its status, and its words.
    testsupport::RunResult connectOnce() const
    {
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment_) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        testsupport::RunResult result;
        const fs::path output = root_ / "client-output";
        if (const pid_t pid = testsupport::spawnProgram({TURNVALE_PULSE_CLIENT_CONNECT}, output, envp.data());
            pid != 0) {
            int status = 0;
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
                result.exitCode = WEXITSTATUS(status);
        }
        std::ifstream in(output);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    }

    // The runtime links libpulse made beside a client.conf (they name the machine), the
    // folders under the temporary folder they lead to.
    std::vector<fs::path> runtimeLinkTargets() const
    {
        std::vector<fs::path> targets;
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            if (entry.is_symlink() && entry.path().filename().string().ends_with("-runtime"))
                targets.push_back(fs::canonical(entry.path()));
        return targets;
    }

    // The lookup of this process, with the row's environment.
    ServerLookup lookup() const
    {
        ServerLookup lookup = ServerLookup::ofThisProcess();
        lookup.environment = [this](const std::string& name) -> std::optional<std::string> {
            const auto found = environment_.find(name);
            return found != environment_.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        return lookup;
    }

    const fs::path& root() const { return root_.path(); }

private:
    testsupport::ScratchFolder root_{"turnvale-lookup"};
    std::map<std::string, std::string> environment_;
};

// A listening socket of the test's own, which never answers.
struct Listener {
    std::string path;
    int fd = -1;
};

} // namespace

// A real libpulse client, looking for the server as the program's connections do (no
// server named, no spawning), is started in scratch worlds with a listener on every
// socket it could be pointed at: the runtime folders, the link libpulse keeps without
// one (made by libpulse itself on a first look, where it keeps it), and those that client.conf in each of
// its places and PULSE_SERVER name. The listener it connects to is closed, and it looks
// again, until it reaches none of them: the listeners in the order it reached them are
// the sockets serverSockets finds in that world, in its order.
TEST(ServerPresence, TheSocketsAreThoseLibpulseConnectsToInItsOrder)
{
    using Row = ClientWorld::Row;
    const std::pair<std::string, std::string> home{"HOME", "$ROOT/home"};
    const std::pair<std::string, std::string> runtime{"XDG_RUNTIME_DIR", "$ROOT/runtime"};
    const std::pair<std::string, std::string> config{"XDG_CONFIG_HOME", "$ROOT/config"};
    const std::pair<std::string, std::string> legacyConf{
        "home/.pulse/client.conf", "default-server = unix:$ROOT/sockets/legacy-conf\n"};
    const std::pair<std::string, std::string> homeConf{
        "home/.config/pulse/client.conf", "default-server = unix:$ROOT/sockets/config-conf\n"};
    const std::pair<std::string, std::string> xdgConf{
        "config/pulse/client.conf", "default-server = unix:$ROOT/sockets/xdg-conf\n"};
    const std::vector<Row> rows = {
        {"the runtime folder's", {home, runtime, config}, {}, {}},
        {"without a runtime folder, the link in XDG_CONFIG_HOME's", {home, config}, {}, {}},
        {"without a runtime folder, the link in the home's .config", {home}, {}, {}},
        {"without a runtime folder, the link in the legacy folder", {home, config}, {}, {"home/.pulse"}},
        {"client.conf of the legacy folder first", {home, runtime, config}, {legacyConf, homeConf, xdgConf}, {}},
        {"client.conf of the home's .config next", {home, runtime, config}, {homeConf, xdgConf}, {}},
        {"XDG_CONFIG_HOME's client.conf not read", {home, runtime, config}, {xdgConf}, {}},
        {"client.conf's folder of more after it", {home, runtime, config},
            {homeConf, {"home/.config/pulse/client.conf.d/50-more.conf", "default-server = $ROOT/sockets/dot-d\n"}},
            {}},
        {"another machine's entry of client.conf left out", {home, runtime},
            {{"home/.pulse/client.conf",
                "default-server = {not-this-machine}unix:$ROOT/sockets/legacy-conf unix:$ROOT/sockets/config-conf\n"}},
            {}},
        {"PULSE_SERVER's list, another machine's entry left out",
            {home, runtime,
                {"PULSE_SERVER",
                    "{not-this-machine}unix:$ROOT/sockets/env-1 unix:$ROOT/sockets/env-2 $ROOT/sockets/env-3"}},
            {legacyConf}, {}},
        {"an empty PULSE_SERVER names none", {home, runtime, {"PULSE_SERVER", ""}}, {}, {}},
        {"PULSE_RUNTIME_PATH before the runtime folder", {home, runtime, {"PULSE_RUNTIME_PATH", "$ROOT/pulse-runtime"}},
            {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ClientWorld world(row);
        // A first look, with nothing listening: libpulse makes its runtime link where it
        // keeps one.
        world.connectOnce();
        std::vector<Listener> listeners;
        std::vector<fs::path> candidates = {"runtime/pulse/native", "pulse-runtime/native", "sockets/legacy-conf",
            "sockets/config-conf", "sockets/xdg-conf", "sockets/dot-d", "sockets/env-1", "sockets/env-2",
            "sockets/env-3"};
        for (fs::path& candidate : candidates) candidate = world.root() / candidate;
        for (const fs::path& target : world.runtimeLinkTargets()) candidates.push_back(target / "native");
        for (const fs::path& candidate : candidates)
            listeners.push_back({candidate.string(), boundSocket(candidate.string(), 8)});

        std::vector<std::string> reached;
        std::string lastWords;
        for (std::size_t look = 0; look <= listeners.size(); ++look) {
            const testsupport::RunResult result = world.connectOnce();
            lastWords = "status " + std::to_string(result.exitCode) + ": " + result.output;
            const auto took = std::find_if(listeners.begin(), listeners.end(), [](const Listener& listener) {
                pollfd pending{listener.fd, POLLIN, 0};
                return listener.fd >= 0 && ::poll(&pending, 1, 0) == 1;
            });
            if (took == listeners.end())
                break;
            reached.push_back(took->path);
            // Its socket file stays, nobody listening on it: as a server killed leaves it.
            ::close(took->fd);
            took->fd = -1;
        }
        for (const Listener& listener : listeners)
            if (listener.fd >= 0)
                ::close(listener.fd);

        std::vector<std::string> found;
        for (const std::string& socket : serverSockets(world.lookup())) {
            std::error_code error;
            const fs::path real = fs::weakly_canonical(socket, error);
            if (std::find(candidates.begin(), candidates.end(), real) != candidates.end())
                found.push_back(real.string());
        }
        EXPECT_EQ(found, reached) << "libpulse's last look ended with " << lastWords;
    }
}

// A stopped server in the home's runtime link (no XDG_RUNTIME_DIR: su and sudo shells,
// ssh without a login session), its queue full of clients it never took: libpulse is
// refused as by no server, and the knock on the sockets found tells it is there.
TEST(ServerPresence, AStoppedServerWithAFullQueueInTheHomesRuntimeLinkIsNotAnsweringYet)
{
    const ClientWorld::Row row{"no runtime folder", {{"HOME", "$ROOT/home"}}, {}, {}};
    const ClientWorld world(row);
    world.connectOnce();
    const std::vector<fs::path> links = world.runtimeLinkTargets();
    ASSERT_EQ(links.size(), 1u) << "libpulse made no runtime link of its own in the scratch home";
    const std::string socket = (links.front() / "native").string();
    const int stopped = boundSocket(socket, 0);
    for (int knocks = 0; knocks < 64 && knockOn(socket) == SocketKnock::taken; ++knocks) {}
    ASSERT_EQ(knockOn(socket), SocketKnock::queueFull) << "the stopped server's queue did not fill";

    const testsupport::RunResult result = world.connectOnce();
    EXPECT_EQ(result.exitCode, 1) << "libpulse was not refused by the full queue: " << result.output;
    std::vector<SocketKnock> knocks;
    for (const std::string& found : serverSockets(world.lookup())) knocks.push_back(knockOn(found));
    EXPECT_EQ(presenceOf(ServerConnection::refused, knocks), ServerPresence::notAnswering)
        << "a stopped server in the home's runtime link was taken for none";
    ::close(stopped);
}
