#pragma once

#include <string>

namespace turnvale {

// The licence texts of the libraries we ship, from the compiled-in resource
// "THIRD_PARTY_LICENSES.txt", or the fallback line when it cannot be read.
std::string loadAcknowledgementsText();
inline constexpr const char* kAcknowledgementsFallback = "Third-party license information could not be loaded.";

// "mailto:" + address + "?subject=" + the subject percent-encoded as UTF-8.
std::string supportMailURL(const std::string& subject);
inline constexpr const char* kSupportMailSubject = "Turnvale — support request";

// The product's page; its path is "/turnvale".
std::string productPageURL();

} // namespace turnvale
