// Whether a sound server that gave a probe no answer is there: the rule on given
// outcomes, the sockets a client tries from a given environment and files, and what
// knocking meets on real sockets of the test's own.
#include "Turnvale/platform/audio/ServerPresence.h"

#include "tests/support/RunProgram.h"
#include "tests/support/SocketScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <string_view>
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
    // The user is 1000 unless a row says; what `others` names is user 2000's.
    struct Row {
        const char* what;
        std::map<std::string, std::string> environment;
        std::map<std::string, std::string> files;
        std::vector<std::string> sockets;
        std::map<std::string, std::string> links = {}; // path: target, as written
        std::vector<std::string> others = {};
        uid_t user = 1000;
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
        // Where libpulse takes no runtime folder it tries the system's socket alone.
        {"PULSE_RUNTIME_PATH set to nothing is none, and XDG_RUNTIME_DIR is not asked",
            {{"PULSE_RUNTIME_PATH", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {}, {"/var/run/pulse/native"}},
        {"a PULSE_RUNTIME_PATH that is a file is none", {{"PULSE_RUNTIME_PATH", "/p"}}, {{"/p", ""}},
            {"/var/run/pulse/native"}},
        {"a PULSE_RUNTIME_PATH that is a link is none", {{"PULSE_RUNTIME_PATH", "/p"}}, {{"/q/x", ""}},
            {"/var/run/pulse/native"}, {{"/p", "/q"}}},
        {"a PULSE_RUNTIME_PATH of another user's is none", {{"PULSE_RUNTIME_PATH", "/p"}}, {{"/p/x", ""}},
            {"/var/run/pulse/native"}, {}, {"/p"}},
        {"for root, a PULSE_RUNTIME_PATH of another user's is its own", {{"PULSE_RUNTIME_PATH", "/p"}}, {{"/p/x", ""}},
            {"/p/native", "/var/run/pulse/native"}, {}, {"/p"}, 0},
        {"a PULSE_RUNTIME_PATH that is not absolute names no unix socket", {{"PULSE_RUNTIME_PATH", "p"}}, {},
            {"/var/run/pulse/native"}},
        {"an XDG_RUNTIME_DIR of another user's is none, for root too", {{"XDG_RUNTIME_DIR", "/run/user/7"}},
            {{"/run/user/7/x", ""}}, {"/var/run/pulse/native"}, {}, {"/run/user/7"}, 0},
        {"a runtime folder whose pulse is a file is none", {{"XDG_RUNTIME_DIR", "/run/user/7"}},
            {{"/run/user/7/pulse", ""}}, {"/var/run/pulse/native"}},
        {"a home of another user's has no runtime link", {{"HOME", "/h"}}, {{"/h/x", ""}}, {"/var/run/pulse/native"},
            {}, {"/h"}},
        {"a plain file as the legacy folder is none, and the home's .config is not asked", {{"HOME", "/h"}},
            {{"/etc/machine-id", "f00d\n"}, {"/h/.pulse", ""}}, {"/var/run/pulse/native"}},
        {"a legacy folder that is a link is none", {{"HOME", "/h"}},
            {{"/etc/machine-id", "f00d\n"}, {"/elsewhere/x", ""}}, {"/var/run/pulse/native"},
            {{"/h/.pulse", "/elsewhere"}}},
        {"a legacy link that leads nowhere is no legacy folder", {{"HOME", "/h"}}, {{"/etc/machine-id", "f00d\n"}},
            {"/h/.config/pulse/f00d-runtime/native", "/var/run/pulse/native"}, {{"/h/.pulse", "/nowhere"}}},
        {"a folder in the runtime link's place is none", {{"HOME", "/h"}},
            {{"/etc/machine-id", "f00d\n"}, {"/h/.config/pulse/f00d-runtime/x", ""}}, {"/var/run/pulse/native"}},
        {"a runtime link to a path that is not absolute is none", {{"HOME", "/h"}}, {{"/etc/machine-id", "f00d\n"}},
            {"/var/run/pulse/native"}, {{"/h/.config/pulse/f00d-runtime", "pulse-x"}}},
        // A socket's path holds 107 bytes: libpulse names the runtime folder by its real
        // path where that is no longer.
        {"the runtime link's socket by the path it leads to", {{"HOME", "/h"}},
            {{"/etc/machine-id", "f00d\n"}, {"/tmp/pulse-x/x", ""}}, {"/tmp/pulse-x/native", "/var/run/pulse/native"},
            {{"/h/.config/pulse/f00d-runtime", "/tmp/pulse-x"}}},
        {"a runtime folder by its own path where its real one is longer", {{"XDG_RUNTIME_DIR", "/r"}},
            {{"/a/longer/runtime/pulse/x", ""}}, {"/r/pulse/native", "/var/run/pulse/native"},
            {{"/r", "/a/longer/runtime"}}},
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
        // The links of a path's folders followed: where it is.
        const auto resolved = [&](const std::string& path) {
            std::string at = path;
            for (bool followed = true; followed;) {
                followed = false;
                for (const auto& [link, target] : row.links)
                    if (at.rfind(link + "/", 0) == 0) {
                        at = target + at.substr(link.size());
                        followed = true;
                    }
            }
            return at;
        };
        // A folder is there when a file or a link is named inside it.
        lookup.entry = [&, resolved](const std::string& path) {
            PathEntry entry;
            if (path.empty())
                return entry;
            const std::string at = resolved(path);
            entry.owner = std::find(row.others.begin(), row.others.end(), at) != row.others.end() ? 2000 : 1000;
            const auto inside = [&](const auto& named) { return named.first.rfind(at + "/", 0) == 0; };
            if (const auto link = row.links.find(at); link != row.links.end()) {
                entry.kind = PathEntry::Kind::link;
                entry.linkTarget = link->second;
            } else if (row.files.count(at) != 0) {
                entry.kind = PathEntry::Kind::other;
            } else if (std::any_of(row.files.begin(), row.files.end(), inside)
                || std::any_of(row.links.begin(), row.links.end(), inside)) {
                entry.kind = PathEntry::Kind::folder;
            }
            return entry;
        };
        lookup.realPath = [&, resolved](const std::string& path) -> std::optional<std::string> {
            std::string at = resolved(path);
            for (auto link = row.links.find(at); link != row.links.end(); link = row.links.find(at))
                at = resolved(link->second);
            if (lookup.entry(at).kind == PathEntry::Kind::none)
                return std::nullopt;
            return at;
        };
        lookup.passwordHome = [] { return std::optional<std::string>("/pw"); };
        lookup.hostName = [] { return std::string("host"); };
        lookup.userId = [&] { return row.user; };
        EXPECT_EQ(serverSockets(lookup), row.sockets) << row.what;
    }
}

namespace {

// A unix socket of the test's own at `path`, bound; listening with room for `backlog`
// when asked.
int boundSocket(const std::string& path, std::optional<int> backlog)
{
    const sockaddr_un address = testsupport::unixSocketAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    const testsupport::SocketScratchFolder folder{"turnvale-presence", 8};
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
    // What becomes of the runtime link libpulse makes on its first look.
    enum class MadeLink { kept, aFolder, relative };
    // Files, folders and links are under $ROOT; `others` names those given to another
    // user, which only root can.
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> folders;
        std::vector<std::pair<std::string, std::string>> links = {}; // to their targets
        std::vector<std::string> others = {};
        MadeLink madeLink = MadeLink::kept;
    };

    // The longest socket path below the root: the runtime link in the home's config
    // folder, named after the machine (32 characters).
    static constexpr std::size_t kSocketRoom = std::string_view("home/.config/pulse/-runtime/native").size() + 32;

    // Only root gives a folder to another user.
    static bool givesFoldersAway() { return ::geteuid() == 0; }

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
        for (const auto& [path, target] : row.links) {
            fs::create_directories((root_ / path).parent_path());
            fs::create_symlink(rooted(target), root_ / path);
        }
        for (const std::string& path : row.others)
            if (::chown((root_ / path).c_str(), kAnotherUser, kAnotherUser) != 0)
                ADD_FAILURE() << "the test could not give " << path << " to another user: " << std::strerror(errno);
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

    // The runtime links libpulse made beside a client.conf (they name the machine).
    std::vector<fs::path> runtimeLinks() const
    {
        std::vector<fs::path> links;
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            if (entry.is_symlink() && entry.path().filename().string().ends_with("-runtime"))
                links.push_back(entry.path());
        return links;
    }

    // The folders under the temporary folder the runtime links lead to.
    std::vector<fs::path> runtimeLinkTargets() const
    {
        std::vector<fs::path> targets;
        for (const fs::path& link : runtimeLinks()) targets.push_back(fs::canonical(link));
        return targets;
    }

    // Makes of each runtime link libpulse made what the row says: a folder in its place,
    // or a link to the same folder by a path that is not absolute.
    void changeMadeLinks(MadeLink made) const
    {
        if (made == MadeLink::kept)
            return;
        for (const fs::path& link : runtimeLinks()) {
            const fs::path target = fs::canonical(link);
            fs::remove(link);
            if (made == MadeLink::aFolder) {
                fs::create_directory(link);
                fs::permissions(link, fs::perms::owner_all, fs::perm_options::replace);
            } else {
                fs::create_symlink(fs::relative(target, link.parent_path()), link);
            }
        }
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
    static constexpr uid_t kAnotherUser = 65534;

    // Short wherever TMPDIR is, so that every socket of the world fits a socket's path.
    testsupport::SocketScratchFolder root_{"turnvale-lookup", kSocketRoom};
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
// one (made by libpulse itself on a first look, where it keeps it), those that
// client.conf in each of its places and PULSE_SERVER name, and wherever serverSockets
// looks. The listener it connects to is closed, and it looks again, until it reaches
// none of them: the listeners in the order it reached them are the sockets
// serverSockets finds in that world, in its order. Where libpulse takes no runtime
// folder of the user's, a listener serverSockets finds there is one it never reaches.
TEST(ServerPresence, TheSocketsAreThoseLibpulseConnectsToInItsOrder)
{
    using Row = ClientWorld::Row;
    using Made = ClientWorld::MadeLink;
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
        // No runtime folder libpulse takes as the user's own: it tries none.
        {"PULSE_RUNTIME_PATH set to nothing, and the runtime folder not asked",
            {home, runtime, {"PULSE_RUNTIME_PATH", ""}}, {}, {}},
        {"a PULSE_RUNTIME_PATH that is a link", {home, runtime, {"PULSE_RUNTIME_PATH", "$ROOT/runtime-link"}}, {}, {},
            {{"runtime-link", "$ROOT/pulse-runtime"}}},
        {"a runtime folder whose pulse is a link", {home, {"XDG_RUNTIME_DIR", "$ROOT/other-runtime"}}, {}, {},
            {{"other-runtime/pulse", "$ROOT/pulse-runtime"}}},
        {"a plain file as the legacy folder", {home}, {{"home/.pulse", ""}}, {}},
        {"a legacy folder that is a link", {home}, {}, {}, {{"home/.pulse", "$ROOT/config"}}},
        {"a legacy link that leads nowhere, so the home's .config", {home}, {}, {}, {{"home/.pulse", "$ROOT/nowhere"}}},
        {"a config folder's pulse that is a link", {home, config}, {}, {}, {{"config/pulse", "$ROOT/pulse-runtime"}}},
        {"a folder in the runtime link's place", {home}, {}, {}, {}, {}, Made::aFolder},
        {"a runtime link to a path that is not absolute", {home}, {}, {}, {}, {}, Made::relative},
        {"a home of another user's", {home}, {}, {}, {}, {"home"}},
        {"a runtime folder of another user's", {home, runtime}, {}, {}, {}, {"runtime"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.others.empty() && !ClientWorld::givesFoldersAway()) {
            std::printf("%s: not checked against libpulse, as only root gives a folder to another user\n", row.what);
            continue;
        }
        const ClientWorld world(row);
        // A first look, with nothing listening: libpulse makes its runtime link where it
        // keeps one.
        world.connectOnce();
        world.changeMadeLinks(row.madeLink);
        std::vector<Listener> listeners;
        std::vector<fs::path> candidates = {"runtime/pulse/native", "pulse-runtime/native", "sockets/legacy-conf",
            "sockets/config-conf", "sockets/xdg-conf", "sockets/dot-d", "sockets/env-1", "sockets/env-2",
            "sockets/env-3"};
        for (fs::path& candidate : candidates) candidate = world.root() / candidate;
        for (const fs::path& target : world.runtimeLinkTargets()) candidates.push_back(target / "native");
        // What serverSockets finds in the world libpulse left: a listener goes wherever
        // it names, even where libpulse never looks.
        const std::vector<std::string> named = serverSockets(world.lookup());
        for (const std::string& socket : named) {
            if (!socket.starts_with(world.root().string() + "/"))
                continue;
            std::error_code notMade;
            std::error_code unresolved;
            fs::create_directories(fs::path(socket).parent_path(), notMade);
            const fs::path real = fs::weakly_canonical(socket, unresolved);
            if (!notMade && !unresolved && std::find(candidates.begin(), candidates.end(), real) == candidates.end())
                candidates.push_back(real);
        }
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
        for (const std::string& socket : named) {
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
// refused as by no server, and the knock on the sockets found tells it is there. In a
// home deep enough that the link's socket path is longer than a socket's path holds,
// libpulse goes by the folder the link leads to, and so does the knock.
TEST(ServerPresence, AStoppedServerWithAFullQueueInTheHomesRuntimeLinkIsNotAnsweringYet)
{
    struct Home {
        const char* path;
        bool pastSocketPath; // the runtime link's socket path longer than a socket's
    };
    for (const Home& home :
        {Home{"$ROOT/home", false}, Home{"$ROOT/a-home-whose-runtime-link-is-too-deep-for-a-socket-path", true}}) {
        SCOPED_TRACE(home.path);
        const ClientWorld::Row row{"no runtime folder", {{"HOME", home.path}}, {}, {}};
        const ClientWorld world(row);
        world.connectOnce();
        const std::vector<fs::path> links = world.runtimeLinks();
        ASSERT_EQ(links.size(), 1u) << "libpulse made no runtime link of its own in the scratch home";
        ASSERT_EQ((links.front() / "native").string().size() > testsupport::kMostSocketPathBytes, home.pastSocketPath)
            << "the runtime link's socket path is " << (links.front() / "native").string().size() << " bytes long";
        const std::string socket = (fs::canonical(links.front()) / "native").string();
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
}
