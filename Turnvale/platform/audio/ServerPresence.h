#pragma once

// Whether a sound server that gave a probe no answer is there at all. libpulse tells a
// refused connection alike whether nothing listens on the socket or the listener's queue
// is full (a server stopped long enough that the clients asking it filled the queue), so
// the probe knocks on the server's sockets itself. Any thread.

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace turnvale {

// How a probe's connection to the server ended without an answer.
enum class ServerConnection {
    timedOut,   // it was taken, or is waiting, and nothing came back in time
    refused,    // libpulse could reach no socket of the list it tried
    lost,       // the server hung up before it answered
    turnedAway, // the server answered, with an error (access, protocol version)
};

// What a connection to one of the server's unix sockets met.
enum class SocketKnock {
    unreachable,     // no socket there, or not one this user may reach
    nobodyListening, // a socket file left by a server that is gone (ECONNREFUSED)
    queueFull,       // a listener that takes nothing, its queue full (EAGAIN)
    taken,           // a listener took it into its queue
};

enum class ServerPresence {
    absent,       // no server: its output is known to be none
    notAnswering, // there, and not answering yet: whether it has an output is not known
};

// The one rule: only a refused connection with nothing listening on any of the server's
// sockets is a server that is not there; one that timed out, was lost, or met a listener
// (a full queue too) is there and not answering yet. One that turned the probe away
// answered: it is there for nobody, as no server.
ServerPresence presenceOf(ServerConnection connection, const std::vector<SocketKnock>& knocks);

// What stands at a path, the path itself: a link is not followed.
struct PathEntry {
    enum class Kind { none, folder, link, other };
    Kind kind = Kind::none;
    uid_t owner = 0;
    std::string linkTarget; // a link's, as written
};

// What a client of this process reads to find the server: the environment, files and
// folders, the user's entry in the password database and the machine's name.
struct ServerLookup {
    std::function<std::optional<std::string>(const std::string& name)> environment;
    std::function<std::optional<std::string>(const std::string& path)> file;
    std::function<std::vector<std::string>(const std::string& folder)> confFolder; // *.conf in it, sorted
    std::function<PathEntry(const std::string& path)> entry;
    // The path with every link followed; none where it leads nowhere.
    std::function<std::optional<std::string>(const std::string& path)> realPath;
    std::function<std::optional<std::string>()> passwordHome;
    std::function<std::string()> hostName;
    std::function<uid_t()> userId;

    // The real ones of this process.
    static ServerLookup ofThisProcess();
};

// The unix sockets a client tries, in its order, as libpulse 16.1 finds the server: the
// list in PULSE_SERVER, else client.conf's default-server, else the socket in the user's
// runtime folder and the system-wide one. Without XDG_RUNTIME_DIR the runtime folder is
// the link libpulse keeps in the user's config folder, named after the machine. Where
// libpulse takes no runtime folder (one it may not make the user's own), it tries the
// system-wide socket alone. An address marked for another machine, or that is not a
// unix socket, is left out: a server there that stands times out.
std::vector<std::string> serverSockets(const ServerLookup& lookup);
std::vector<std::string> serverSockets();

// Connects to a unix socket without waiting and lets go of it at once.
SocketKnock knockOn(const std::string& path);

} // namespace turnvale
