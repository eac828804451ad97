/*
 * Copies the failure's diagnostic to the clipboard and passes a dismissal on to its callback; an
 * empty callback makes dismissing do nothing.
 */
#include "Turnvale/opening/FailureSheet.h"

namespace turnvale {

FailureSheet::FailureSheet(UserFacingFailure failure, std::function<void()> onDismiss)
    : failure_(std::move(failure)), onDismiss_(std::move(onDismiss))
{
}

void FailureSheet::copyDetails(Clipboard& clipboard) const
{
    if (!failure_.diagnostic)
        return;
    clipboard.clear();
    clipboard.setText(*failure_.diagnostic);
}

void FailureSheet::dismiss() const
{
    if (onDismiss_)
        onDismiss_();
}

} // namespace turnvale
