#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace turnvale {

// Lets a second launch hand its files to the running instance: a local socket
// in $XDG_RUNTIME_DIR, owner-only, whose peers must be this user. Main thread.
class SingleInstanceChannel final : public QObject {
    Q_OBJECT
public:
    // "$XDG_RUNTIME_DIR/turnvale.sock", or empty when that folder is unset, not
    // absolute, or not a private folder of this user (then no hand-over).
    static QString defaultSocketPath();

    explicit SingleInstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~SingleInstanceChannel() override;

    enum class HandOver { handedOver, noInstance, noAnswer };
    // Sends the files (absolute paths) to a running instance and waits for
    // its answer. noInstance: nobody listens; noAnswer: an instance took the
    // connection but did not answer in time (it is busy, not gone).
    HandOver handOver(const QStringList& files, int timeoutMs = 10000) const;
    // Starts answering hand-overs; false when the socket cannot be made. Call
    // it only after handOver found no instance: a socket left there is stale.
    bool listen();

signals:
    void filesHandedOver(const QStringList& files);

private:
    void acceptConnections();
    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

} // namespace turnvale
