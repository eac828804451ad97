// The application's instance of the video client: Qt's main thread, the
// steady clock, standard-output log lines and Qt's activation changes.
#include "Turnvale/playback/VideoMonitorClient.h"

#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/playback/VideoScheduling.h"

#include <QGuiApplication>

namespace turnvale {

VideoMonitorClient& VideoMonitorClient::shared()
{
    static VideoMonitorClient* const instance = [] {
        // Never destroyed, like the client: the delay thread may still post
        // while static destructors run at exit, to the process's queue.
        QtMainQueue& mainQueue = *QtMainQueue::forProcess();
        auto* const mainDelay = new SteadyMainDelay(mainQueue);
        return new VideoMonitorClient(Environment{
            mainQueue,
            *mainDelay,
            steadySeconds,
            [] { return helperExecutablePath(); },
            [](std::string_view line) { writeStandardOutputLine(line); },
            [](std::function<void(bool)> changed) {
                auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
                if (!app)
                    return;
                QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                 [changed = std::move(changed)](Qt::ApplicationState state) {
                                     if (state == Qt::ApplicationActive)
                                         changed(true);
                                     else if (state == Qt::ApplicationInactive)
                                         changed(false);
                                 });
            },
        });
    }();
    return *instance;
}

} // namespace turnvale
