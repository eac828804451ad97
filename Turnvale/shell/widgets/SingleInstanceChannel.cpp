#include "Turnvale/shell/widgets/SingleInstanceChannel.h"

#include "Turnvale/shell/PendingWindowTeardown.h"
#include "Turnvale/shell/widgets/QtShellDelayScheduler.h"

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QtEndian>

#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace turnvale {

namespace {
constexpr quint32 kMagic = 0x54564832; // "TVH2"
constexpr char kAnswer = '1';
constexpr qint64 kHeaderBytes = 8;
// Bounds what Qt buffers ahead of our reads for one peer.
constexpr qint64 kPeerReadBufferBytes = 65536;

bool peerIsThisUser(int descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// Descriptors this process may still open below its limit; the most an int
// holds when it cannot tell.
int spareDescriptors()
{
    constexpr int unknown = std::numeric_limits<int>::max();
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unknown;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return errno == EMFILE || errno == ENFILE ? 0 : unknown;
    const int own = ::dirfd(folder);
    rlim_t used = 0;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(entry->d_name, &end, 10);
        // Descriptors above a lowered limit take no number below it.
        if (end != entry->d_name && *end == '\0' && number != static_cast<unsigned long>(own)
            && number < limit.rlim_cur)
            ++used;
    }
    ::closedir(folder);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur - std::min(used, limit.rlim_cur), unknown));
}

bool connectionWaiting(int listening)
{
    pollfd waiting{listening, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
}

// Bytes of the peer's message not read yet, buffered by Qt or still in the kernel.
bool hasUnread(QLocalSocket& socket)
{
    if (socket.bytesAvailable() > 0)
        return true;
    int waiting = 0;
    return ::ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &waiting) == 0 && waiting > 0;
}

// Whether something listens on the socket: a connection is taken, or the backlog is full.
bool takesConnections(const sockaddr* address, socklen_t length)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return true; // cannot tell: leave it
    const bool taken = ::connect(probe, address, length) == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return taken;
}

QStringList decodedPaths(const QByteArray& payload)
{
    QStringList files;
    for (const QByteArray& name : payload.split('\0')) {
        if (!name.isEmpty())
            files.append(QFile::decodeName(name));
    }
    return files;
}
} // namespace

struct SingleInstanceChannel::Peer {
    QLocalSocket* socket = nullptr; // owned by the channel as a QObject child
    QByteArray header;
    QByteArray payload;
    qint64 expected = -1; // payload length, once the header is in
    bool quiet = false;   // nothing delivered for quietSeconds
    std::function<void()> cancelDeadline;
    std::function<void()> cancelQuiet;
};

QString SingleInstanceChannel::defaultSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return {};
    struct stat info {};
    if (::lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return QString::fromLocal8Bit(runtime) + QStringLiteral("/turnvale.sock");
}

QByteArray SingleInstanceChannel::handOverMessage(const QStringList& files)
{
    QByteArray payload;
    for (const QString& file : files) {
        payload += QFile::encodeName(file);
        payload += '\0';
    }
    QByteArray message(kHeaderBytes, '\0');
    qToBigEndian<quint32>(kMagic, message.data());
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), message.data() + 4);
    return message + payload;
}

SingleInstanceChannel::SingleInstanceChannel(QString socketPath, ShellDelayScheduler* scheduler, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
    , ownScheduler_(scheduler ? nullptr : std::make_unique<QtShellDelayScheduler>())
    , scheduler_(scheduler ? scheduler : ownScheduler_.get())
{
}

SingleInstanceChannel::~SingleInstanceChannel()
{
    if (cancelRetry_)
        cancelRetry_();
    // The peers' sockets go with this object's children, after the peers:
    // nothing of theirs may call back here by then.
    for (const auto& peer : peers_) {
        if (peer->cancelDeadline)
            peer->cancelDeadline();
        if (peer->cancelQuiet)
            peer->cancelQuiet();
        disconnect(peer->socket, nullptr, this, nullptr);
    }
    if (listenFd_ < 0)
        return;
    delete notifier_; // before its descriptor closes
    ::close(listenFd_);
    const QByteArray name = QFile::encodeName(socketPath_);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && info.st_dev == socketDevice_ && info.st_ino == socketInode_)
        ::unlink(name.constData());
}

SingleInstanceChannel::HandOver SingleInstanceChannel::handOver(const QStringList& files, int timeoutMs) const
{
    if (socketPath_.isEmpty())
        return HandOver::noInstance;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::noInstance;
    socket.write(handOverMessage(files));
    if (!socket.waitForBytesWritten(timeoutMs))
        return HandOver::noAnswer;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return HandOver::noAnswer;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == kAnswer ? HandOver::handedOver : HandOver::noAnswer;
}

bool SingleInstanceChannel::listen()
{
    if (listenFd_ >= 0)
        return true;
    if (socketPath_.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(socketPath_);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const auto* bound = reinterpret_cast<const sockaddr*>(&address);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (::bind(fd, bound, sizeof address) != 0) {
        // Nobody answered handOver, so a socket left there is stale, unless a
        // launch beside this one has come up since: one that takes connections
        // is that instance's. Any other kind of file there is not ours to remove.
        const bool inUse = errno == EADDRINUSE;
        struct stat existing {};
        const bool stale = inUse && ::lstat(name.constData(), &existing) == 0 && S_ISSOCK(existing.st_mode)
            && !takesConnections(bound, sizeof address) && ::unlink(name.constData()) == 0;
        if (!stale || ::bind(fd, bound, sizeof address) != 0) {
            ::close(fd);
            return false;
        }
    }
    struct stat info {};
    if (::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0 || ::lstat(name.constData(), &info) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        ::unlink(name.constData());
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    socketDevice_ = info.st_dev;
    socketInode_ = info.st_ino;
    notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SingleInstanceChannel::acceptPending);
    return true;
}

void SingleInstanceChannel::acceptPending()
{
    // A few at a time: clients that reconnect as fast as they are dropped
    // must not keep the event loop from reading the peers. The notifier
    // comes back while more wait.
    int spare = spareDescriptors();
    for (std::size_t accepted = 0; accepted < peerLimit;) {
        // Without a free place, or a descriptor above the reserve, a newcomer
        // takes those of the oldest quiet peer. While no peer is quiet, or the
        // rest of the program has eaten into the reserve, newcomers stay in
        // the backlog.
        if (peers_.size() >= peerLimit || spare <= descriptorReserve) {
            Peer* quiet = oldestQuiet();
            if (quiet == nullptr || spare < descriptorReserve) {
                pauseAccepting();
                return;
            }
            if (!connectionWaiting(listenFd_))
                return;
            drop(quiet);
            ++spare;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                pauseAccepting(); // no descriptor or memory left: the peer waits in the backlog
            return;
        }
        ++accepted;
        --spare;
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            ++spare;
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(static_cast<qintptr>(fd))) {
            ::close(fd);
            delete socket;
            ++spare;
            continue;
        }
        socket->setReadBufferSize(kPeerReadBufferBytes);
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        Peer* raw = peer.get();
        peers_.push_back(std::move(peer));
        raw->cancelDeadline = scheduler_->scheduleAfter(peerTimeLimitSeconds, [this, raw] {
            raw->cancelDeadline = nullptr;
            drop(raw);
        });
        restartQuietTimer(raw);
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readFrom(raw); });
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
        if (socket->bytesAvailable() > 0)
            readFrom(raw);
    }
}

// Peers are kept in the order they came.
SingleInstanceChannel::Peer* SingleInstanceChannel::oldestQuiet() const
{
    const auto found = std::find_if(peers_.begin(), peers_.end(), [](const auto& peer) { return peer->quiet; });
    return found != peers_.end() ? found->get() : nullptr;
}

void SingleInstanceChannel::pauseAccepting()
{
    notifier_->setEnabled(false);
    // A peer leaving or going quiet resumes sooner; descriptors other parts
    // of the program free give no sign.
    if (!cancelRetry_)
        cancelRetry_ = scheduler_->scheduleAfter(acceptRetrySeconds, [this] {
            cancelRetry_ = nullptr;
            resumeAccepting();
        });
}

// The notifier fires again on the next turn of the event loop if anyone waits.
void SingleInstanceChannel::resumeAccepting()
{
    if (cancelRetry_) {
        cancelRetry_();
        cancelRetry_ = nullptr;
    }
    if (notifier_)
        notifier_->setEnabled(true);
}

void SingleInstanceChannel::restartQuietTimer(Peer* peer)
{
    peer->quiet = false;
    if (peer->cancelQuiet)
        peer->cancelQuiet();
    peer->cancelQuiet = scheduler_->scheduleAfter(quietSeconds, [this, peer] {
        peer->cancelQuiet = nullptr;
        // Bytes that came while the event loop was held up are about to be read.
        if (hasUnread(*peer->socket)) {
            restartQuietTimer(peer);
            return;
        }
        peer->quiet = true;
        resumeAccepting(); // a newcomer may take its place
    });
}

void SingleInstanceChannel::readFrom(Peer* peer)
{
    if (peer->socket->bytesAvailable() > 0)
        restartQuietTimer(peer);
    if (peer->expected < 0) {
        peer->header += peer->socket->read(kHeaderBytes - peer->header.size());
        if (peer->header.size() < kHeaderBytes)
            return;
        const auto magic = qFromBigEndian<quint32>(peer->header.constData());
        const auto length = static_cast<qint64>(qFromBigEndian<quint32>(peer->header.constData() + 4));
        if (magic != kMagic || length > messageLimitBytes) {
            drop(peer);
            return;
        }
        peer->expected = length;
        peer->payload.reserve(length);
    }
    const qint64 missing = peer->expected - peer->payload.size();
    if (missing > 0)
        peer->payload += peer->socket->read(missing);
    if (peer->payload.size() == peer->expected)
        answer(peer);
}

void SingleInstanceChannel::answer(Peer* peer)
{
    QLocalSocket* socket = peer->socket;
    const QStringList files = decodedPaths(peer->payload);
    release(peer);
    // The socket closes once the answer is written; it goes when it has.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->putChar(kAnswer);
    socket->disconnectFromServer();
    emit filesHandedOver(files);
}

void SingleInstanceChannel::drop(Peer* peer)
{
    QLocalSocket* socket = peer->socket;
    release(peer);
    socket->abort();
    socket->deleteLater();
}

// Forgets the peer: its timers and the channel's handlers of its socket.
void SingleInstanceChannel::release(Peer* peer)
{
    if (peer->cancelDeadline)
        peer->cancelDeadline();
    if (peer->cancelQuiet)
        peer->cancelQuiet();
    disconnect(peer->socket, nullptr, this, nullptr);
    const auto found = std::find_if(peers_.begin(), peers_.end(), [peer](const auto& held) { return held.get() == peer; });
    if (found != peers_.end())
        peers_.erase(found);
    resumeAccepting(); // its place and its descriptor are free
}

} // namespace turnvale
