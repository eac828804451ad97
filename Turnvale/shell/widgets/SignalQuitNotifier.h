#pragma once

#include <QObject>

class QSocketNotifier;

namespace turnvale {

// Turns SIGTERM and SIGINT into a quit request on the event loop: the handler
// only writes one byte to a pipe, which the main thread reads. One per process.
class SignalQuitNotifier final : public QObject {
    Q_OBJECT
public:
    explicit SignalQuitNotifier(QObject* parent = nullptr);
    ~SignalQuitNotifier() override;

signals:
    void quitRequested(int signalNumber);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace turnvale
