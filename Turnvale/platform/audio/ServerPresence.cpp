#include "Turnvale/platform/audio/ServerPresence.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace turnvale {

ServerPresence presenceOf(ServerConnection connection, const std::vector<SocketKnock>& knocks)
{
    switch (connection) {
    case ServerConnection::timedOut:
    case ServerConnection::lost:
        return ServerPresence::notAnswering;
    case ServerConnection::turnedAway:
        return ServerPresence::absent;
    case ServerConnection::refused:
        break;
    }
    const bool listened = std::any_of(knocks.begin(), knocks.end(),
        [](SocketKnock knock) { return knock == SocketKnock::queueFull || knock == SocketKnock::taken; });
    return listened ? ServerPresence::notAnswering : ServerPresence::absent;
}

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of default-server in a client.conf text, if it sets one.
std::optional<std::string> defaultServerIn(const std::string& text)
{
    std::optional<std::string> server;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && trimmed(line.substr(0, equals)) == "default-server")
            server = trimmed(line.substr(equals + 1));
    }
    return server;
}

// The user's home as libpulse takes it: HOME, else the password database's entry. One
// that is not an absolute path is none, and then no client.conf is read at all.
std::optional<std::string> homeFolder(const ServerLookup& lookup)
{
    std::optional<std::string> home = lookup.environment("HOME");
    if (!home)
        home = lookup.passwordHome();
    return home && !home->empty() && (*home)[0] == '/' ? home : std::nullopt;
}

// The machine's id as libpulse reads it: the first of the two files that opens, its first
// line; the host's name when that is empty, or when neither opens.
std::string machineId(const ServerLookup& lookup)
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (const std::optional<std::string> text = lookup.file(path)) {
            std::string id = trimmed(text->substr(0, text->find('\n')));
            return !id.empty() ? id : lookup.hostName();
        }
    }
    return lookup.hostName();
}

std::optional<std::string> nonEmpty(const ServerLookup& lookup, const char* name)
{
    std::optional<std::string> value = lookup.environment(name);
    return value && !value->empty() ? value : std::nullopt;
}

// The client.conf libpulse reads (the first of these that opens), then the *.conf of
// the folder beside it named after it, each overriding the one before. The user's own
// are in the legacy folder, then the home's .config (XDG_CONFIG_HOME is not asked).
std::optional<std::string> configuredServer(const ServerLookup& lookup, const std::optional<std::string>& home)
{
    std::vector<std::string> candidates;
    if (const auto path = nonEmpty(lookup, "PULSE_CLIENTCONFIG")) {
        candidates = {*path};
    } else if (const auto folder = nonEmpty(lookup, "PULSE_CONFIG_PATH")) {
        candidates = {*folder + "/client.conf", "/etc/pulse/client.conf"};
    } else if (home) {
        candidates = {*home + "/.pulse/client.conf", *home + "/.config/pulse/client.conf", "/etc/pulse/client.conf"};
    }
    for (const std::string& path : candidates) {
        const std::optional<std::string> text = lookup.file(path);
        if (!text)
            continue;
        std::optional<std::string> server = defaultServerIn(*text);
        for (const std::string& more : lookup.confFolder(path + ".d"))
            if (const std::optional<std::string> moreText = lookup.file(more))
                if (std::optional<std::string> set = defaultServerIn(*moreText))
                    server = std::move(set);
        return server;
    }
    return std::nullopt;
}

// The unix socket of one server address, if it is one of this machine: "unix:PATH" or
// "/PATH", after an optional "{machine-id}" prefix, which must be this machine's.
std::optional<std::string> unixSocketOf(std::string address, const std::string& machine)
{
    if (!address.empty() && address[0] == '{') {
        const std::size_t close = address.find('}');
        if (close == std::string::npos || address.compare(1, close - 1, machine) != 0)
            return std::nullopt;
        address.erase(0, close + 1);
    }
    if (address.rfind("unix:", 0) == 0)
        address.erase(0, 5);
    if (address.empty() || address[0] != '/')
        return std::nullopt;
    return address;
}

// Whether libpulse takes `path` as a folder of the user's own: it makes one that is
// missing, and takes one there only where it is a folder, not a link, that it may make
// the user's own (any, for root). Where it can make none, nothing is there to try.
bool takenAsOwnFolder(const ServerLookup& lookup, const std::string& path)
{
    if (path.empty())
        return false;
    const PathEntry entry = lookup.entry(path);
    const uid_t user = lookup.userId();
    return entry.kind == PathEntry::Kind::none
        || (entry.kind == PathEntry::Kind::folder && (entry.owner == user || user == 0));
}

// libpulse takes no runtime folder under a home, or in an XDG_RUNTIME_DIR, that another
// user owns.
bool anotherUsers(const ServerLookup& lookup, const std::string& path)
{
    const std::optional<std::string> real = lookup.realPath(path);
    return real && lookup.entry(*real).owner != lookup.userId();
}

// The folder of the user's own server as libpulse takes it, or none where it takes none.
// PULSE_RUNTIME_PATH set, if only to nothing, is the only one.
std::optional<std::string> userRuntimeFolder(const ServerLookup& lookup, const std::optional<std::string>& home)
{
    if (const auto runtime = lookup.environment("PULSE_RUNTIME_PATH"))
        return takenAsOwnFolder(lookup, *runtime) ? runtime : std::nullopt;
    if (const auto folder = lookup.environment("XDG_RUNTIME_DIR")) {
        std::string pulse = *folder + "/pulse";
        if (anotherUsers(lookup, *folder) || !takenAsOwnFolder(lookup, pulse))
            return std::nullopt;
        return pulse;
    }
    if (!home || anotherUsers(lookup, *home))
        return std::nullopt;
    // A link to the server's folder under the temporary folder, in the legacy folder
    // wherever anything there leads somewhere (a plain file too, which then is none),
    // else in the config folder (XDG_CONFIG_HOME's, unlike the client.conf read).
    const std::string legacy = *home + "/.pulse";
    const auto configHome = nonEmpty(lookup, "XDG_CONFIG_HOME");
    const std::string pulseHome =
        lookup.realPath(legacy) ? legacy : (configHome ? *configHome : *home + "/.config") + "/pulse";
    if (!takenAsOwnFolder(lookup, pulseHome))
        return std::nullopt;
    // libpulse makes the link where there is none and replaces one that leads to no
    // folder of the user's own; a folder or file in its place, or a link to a path that
    // is not absolute, it gives up on.
    std::string link = pulseHome + "/" + machineId(lookup) + "-runtime";
    const PathEntry entry = lookup.entry(link);
    if (entry.kind == PathEntry::Kind::folder || entry.kind == PathEntry::Kind::other
        || (entry.kind == PathEntry::Kind::link && (entry.linkTarget.empty() || entry.linkTarget[0] != '/')))
        return std::nullopt;
    return link;
}

// The socket of the user's own server libpulse tries: in the folder's real path where
// that is no longer (a socket's path holds 107 bytes), and only an absolute one.
std::optional<std::string> userSocket(const ServerLookup& lookup, const std::optional<std::string>& home)
{
    const std::optional<std::string> folder = userRuntimeFolder(lookup, home);
    if (!folder || folder->empty() || (*folder)[0] != '/')
        return std::nullopt;
    const std::optional<std::string> real = lookup.realPath(*folder);
    return (real && real->size() <= folder->size() ? *real : *folder) + "/native";
}

std::optional<std::string> environmentVariable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> fileText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> confFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".conf")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

PathEntry lstatEntry(const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::lstat(path.c_str(), &status) != 0)
        return {};
    PathEntry entry;
    entry.owner = status.st_uid;
    if (S_ISDIR(status.st_mode)) {
        entry.kind = PathEntry::Kind::folder;
    } else if (S_ISLNK(status.st_mode)) {
        entry.kind = PathEntry::Kind::link;
        std::error_code error;
        entry.linkTarget = std::filesystem::read_symlink(path, error).string();
    } else {
        entry.kind = PathEntry::Kind::other;
    }
    return entry;
}

std::optional<std::string> canonicalPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? std::nullopt : std::optional<std::string>(real.string());
}

std::optional<std::string> passwordDatabaseHome()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::string machineHostName()
{
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

} // namespace

ServerLookup ServerLookup::ofThisProcess()
{
    return ServerLookup{&environmentVariable, &fileText, &confFiles, &lstatEntry, &canonicalPath, &passwordDatabaseHome,
        &machineHostName, &::getuid};
}

std::vector<std::string> serverSockets(const ServerLookup& lookup)
{
    const std::optional<std::string> home = homeFolder(lookup);
    // Set, if only to nothing, PULSE_SERVER is the whole list.
    std::optional<std::string> servers = lookup.environment("PULSE_SERVER");
    if (!servers) {
        servers = configuredServer(lookup, home);
        if (servers && trimmed(*servers).empty())
            servers.reset();
    }
    std::vector<std::string> sockets;
    if (servers) {
        const std::string machine = machineId(lookup);
        std::istringstream addresses(*servers);
        for (std::string address; addresses >> address;)
            if (std::optional<std::string> socket = unixSocketOf(address, machine))
                sockets.push_back(std::move(*socket));
        return sockets;
    }
    if (std::optional<std::string> socket = userSocket(lookup, home))
        sockets.push_back(std::move(*socket));
    sockets.emplace_back("/var/run/pulse/native");
    return sockets;
}

std::vector<std::string> serverSockets() { return serverSockets(ServerLookup::ofThisProcess()); }

SocketKnock knockOn(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return SocketKnock::unreachable;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketKnock::unreachable;
    // A unix socket's connect never waits: it is queued at once, or refused for want of
    // room (EAGAIN without waiting), or finds no listener.
    const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    ::close(fd);
    if (connected == 0 || error == EINPROGRESS)
        return SocketKnock::taken;
    if (error == EAGAIN)
        return SocketKnock::queueFull;
    if (error == ECONNREFUSED)
        return SocketKnock::nobodyListening;
    return SocketKnock::unreachable;
}

} // namespace turnvale
