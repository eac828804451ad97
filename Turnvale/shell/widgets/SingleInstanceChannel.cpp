#include "Turnvale/shell/widgets/SingleInstanceChannel.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace turnvale {

namespace {
constexpr quint32 kMagic = 0x54564831; // "TVH1"
constexpr char kAnswer = '1';

bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}
} // namespace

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

SingleInstanceChannel::SingleInstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath))
{
}

SingleInstanceChannel::~SingleInstanceChannel()
{
    if (server_)
        server_->close(); // removes the socket file
}

SingleInstanceChannel::HandOver SingleInstanceChannel::handOver(const QStringList& files, int timeoutMs) const
{
    if (socketPath_.isEmpty())
        return HandOver::noInstance;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::noInstance;
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out << kMagic << files;
    }
    socket.write(message);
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
    if (socketPath_.isEmpty())
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // Nobody answered handOver, so a socket left there is stale.
        QLocalServer::removeServer(socketPath_);
        if (!server_->listen(socketPath_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstanceChannel::acceptConnections);
    return true;
}

void SingleInstanceChannel::acceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            quint32 magic = 0;
            QStringList files;
            in >> magic >> files;
            if (!in.commitTransaction())
                return; // wait for the rest
            if (magic != kMagic) {
                socket->abort();
                return;
            }
            socket->putChar(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            emit filesHandedOver(files);
        });
    }
}

} // namespace turnvale
