#pragma once

#include <functional>
#include <string>

#include "Keelson/storage/AAFPropertyError.h"

namespace keelson::test {

// The description of the property error a call throws; empty when it throws none.
inline std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const AAFPropertyError& error) {
        return error.description();
    }
    return "";
}

} // namespace keelson::test
