/*
 * Turns a property stream into views on its bytes, keeping the buffer alive when one is handed
 * over.
 */
#include "KeelsonWrite/PropertyStreamView.h"

#include "KeelsonWrite/CFBWriteError.h"

namespace keelsonwrite {

PropertyStreamView PropertyStreamView::parse(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t> owned)
{
    PropertyStreamView view;
    view.owned_ = std::move(owned); // its bytes stay where they are
    const bool parsed = RawPropertyStream::forEachProperty(
        bytes, [&](std::uint16_t pid, std::uint16_t format, std::span<const std::uint8_t> value) {
            view.properties_.push_back(Property{pid, format, value});
        });
    // Only a refusal pays for the second check, which supplies the error text.
    if (!parsed)
        throw CFBWriteError::invalidArgument(RawPropertyStream::parseError(bytes).value_or("property stream refused"));
    // An accepted stream has at least four bytes, so both reads are in range.
    view.byteOrder_ = bytes[0];
    view.version_ = bytes[1];
    return view;
}

} // namespace keelsonwrite
