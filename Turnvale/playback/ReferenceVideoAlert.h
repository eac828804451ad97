#pragma once

#include <string>

namespace turnvale {

// The "Reference Video" warning with `text` as its informative text and one
// "OK" button: a sheet on the active window, else on the first visible main
// window, else an application-modal dialog. Returns at once; the answer is
// not needed. Main thread, with a QApplication.
void showReferenceVideoAlert(const std::string& text);

} // namespace turnvale
