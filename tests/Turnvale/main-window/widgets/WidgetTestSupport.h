#pragma once

#include "tests/support/OffscreenApplication.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QColor>

#include <clocale>
#include <cstdlib>
#include <string>

namespace turnvale::testing_widgets {

// A QApplication on the offscreen platform, made once per process.
inline QApplication& application()
{
    return testsupport::offscreenApplication("TurnvaleMainWindowWidgetsTests");
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Jumps every running animation under `root` to its end, as if its time had
// passed; looping ones keep running.
inline void finishAnimations(QObject& root)
{
    for (QAbstractAnimation* animation : root.findChildren<QAbstractAnimation*>())
        if (animation->state() == QAbstractAnimation::Running && animation->loopCount() > 0)
            animation->setCurrentTime(animation->totalDuration());
}

// Sets the C library's locale (as Qt does from the environment) for one
// scope; a locale the machine lacks leaves the current one.
class CLocaleGuard {
public:
    explicit CLocaleGuard(const char* name) : previous_(std::setlocale(LC_ALL, nullptr))
    {
        std::setlocale(LC_ALL, name);
    }
    ~CLocaleGuard() { std::setlocale(LC_ALL, previous_.c_str()); }
    CLocaleGuard(const CLocaleGuard&) = delete;
    CLocaleGuard& operator=(const CLocaleGuard&) = delete;

private:
    std::string previous_;
};

} // namespace turnvale::testing_widgets
