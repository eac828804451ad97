/*
 * Carries SIGTERM and SIGINT to the event loop through one process-wide pipe. onSignal puts the
 * signal's number in as a byte, the notifier wakes on the read end, and drain emits quitRequested
 * for each byte. The constructor makes the pipe before it installs the handlers, which write to
 * it.
 */
#include "Turnvale/shell/widgets/SignalQuitNotifier.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace turnvale {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // write may change errno, which the interrupted code could be about to check.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}
} // namespace

SignalQuitNotifier::SignalQuitNotifier(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("could not create the signal pipe");
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalQuitNotifier::drain);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalQuitNotifier::~SignalQuitNotifier()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

void SignalQuitNotifier::drain()
{
    unsigned char bytes[16];
    // The pipe does not block, so read gives -1 once it is empty and the loop ends.
    for (;;) {
        const ssize_t count = ::read(pipeFds[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit quitRequested(bytes[i]);
    }
}

} // namespace turnvale
