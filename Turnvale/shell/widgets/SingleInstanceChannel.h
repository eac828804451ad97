#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;

namespace turnvale {

class ShellDelayScheduler;

// Lets a second launch hand its files to the running instance: a local socket
// in $XDG_RUNTIME_DIR, owner-only, whose peers must be this user. Each peer
// has a bounded time and size for its one message, which is read as it
// arrives. Past the peer limit a newcomer takes the place of the oldest peer
// that has gone quiet; while every peer is still young or talking, newcomers
// wait in the kernel's backlog. Accepting also waits while taking a descriptor
// would leave fewer than a reserve free, so the rest of the program never
// runs out of them. Main thread.
class SingleInstanceChannel final : public QObject {
    Q_OBJECT
public:
    // A hand-over message's payload: ample for thousands of absolute paths.
    static constexpr qint64 messageLimitBytes = 1 << 20;
    static constexpr double peerTimeLimitSeconds = 5.0;
    // Peers being read at once.
    static constexpr std::size_t peerLimit = 8;
    // A peer that has delivered nothing for this long, counted from its
    // accept or its last bytes, may give its place to a newcomer. A launch
    // writes its message at once, so a younger silent peer is likely one.
    static constexpr double quietSeconds = 1.0;
    // Descriptors left free for the rest of the program (threads' wakeup
    // pipes, files being opened, the sound server's connection).
    static constexpr int descriptorReserve = 16;
    // While accepting waits for descriptors: how often it looks again.
    static constexpr double acceptRetrySeconds = 0.5;

    // "$XDG_RUNTIME_DIR/turnvale.sock", or empty when that folder is unset, not
    // absolute, or not a private folder of this user (then no hand-over).
    static QString defaultSocketPath();

    // The scheduler times peers and accept retries; none: Qt timers.
    explicit SingleInstanceChannel(QString socketPath, ShellDelayScheduler* scheduler = nullptr,
                                   QObject* parent = nullptr);
    ~SingleInstanceChannel() override;

    enum class HandOver { handedOver, noInstance, noAnswer };
    // Sends the files (absolute paths) to a running instance and waits for
    // its answer. noInstance: nobody listens; noAnswer: an instance took the
    // connection but did not answer in time (it is busy, not gone).
    HandOver handOver(const QStringList& files, int timeoutMs = 10000) const;
    // Starts answering hand-overs; false when the socket cannot be made, or
    // another instance has come up on it since handOver found none. Call it
    // only after handOver found no instance: a socket left there that takes no
    // connection is stale, and replaced.
    bool listen();
    bool isListening() const { return listenFd_ >= 0; }

    // The one message of a hand-over: a magic number and the payload's length
    // (big-endian 32-bit each), then every path's bytes, each ended by a NUL.
    static QByteArray handOverMessage(const QStringList& files);

signals:
    void filesHandedOver(const QStringList& files);

private:
    struct Peer;
    void acceptPending();
    Peer* oldestQuiet() const;
    void pauseAccepting();
    void resumeAccepting();
    void restartQuietTimer(Peer* peer);
    void readFrom(Peer* peer);
    void answer(Peer* peer);
    void drop(Peer* peer);
    void release(Peer* peer);

    QString socketPath_;
    std::unique_ptr<ShellDelayScheduler> ownScheduler_;
    ShellDelayScheduler* scheduler_ = nullptr;
    int listenFd_ = -1;
    dev_t socketDevice_ = 0; // the socket file we made, removed only if still ours
    ino_t socketInode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::function<void()> cancelRetry_;
};

} // namespace turnvale
