#pragma once

#include <string>

namespace turnvale {

// The general clipboard as Copy Details needs it: QClipboard in the
// application, a fake in tests. Main thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void clear() = 0;
    virtual void setText(const std::string& text) = 0;
};

} // namespace turnvale
