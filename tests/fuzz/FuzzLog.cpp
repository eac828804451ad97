/*
 * The static's initialiser installs an empty log capture on the first call; later calls skip it.
 */
#include "tests/fuzz/FuzzLog.h"

#include "Keelson/storage/Log.h"

#include <string>

void quietLibraryLog()
{
    static const bool quiet = [] {
        keelson::Log::setCaptureForTesting([](keelson::LogLevel, const std::string&) {});
        return true;
    }();
    (void)quiet;
}
