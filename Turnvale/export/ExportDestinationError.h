#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace turnvale {

// A refusal of an export destination. reason() is the short clause other
// sentences embed; description() the full user text. Plain value.
class ExportDestinationError final : public std::exception {
public:
    enum class Case {
        locationRefused,
        locationUnverifiable,
        locationSubstituted,
        protectedSource,
        unsafeOutputName,
        treeUninspectable,
        noLocationAccepted,
    };

    static ExportDestinationError locationRefused(std::filesystem::path url, std::string reason);
    static ExportDestinationError locationUnverifiable(std::filesystem::path url, std::string reason);
    static ExportDestinationError locationSubstituted(std::filesystem::path url, std::string reason);
    static ExportDestinationError protectedSource(std::filesystem::path url, std::string role, std::string path);
    static ExportDestinationError unsafeOutputName(std::string name);
    static ExportDestinationError treeUninspectable(std::filesystem::path url, std::string reason);
    static ExportDestinationError noLocationAccepted(std::int64_t attempts, std::string lastReason);

    Case kind() const { return case_; }
    const std::filesystem::path& url() const { return url_; }
    std::string reason() const;
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ExportDestinationError& other) const
    {
        return case_ == other.case_ && url_ == other.url_ && text_ == other.text_ && role_ == other.role_ &&
               attempts_ == other.attempts_;
    }

private:
    ExportDestinationError(Case kind, std::filesystem::path url, std::string text, std::string role = {},
                           std::int64_t attempts = 0);

    Case case_;
    std::filesystem::path url_;
    std::string text_; // the reason, the protected path, the name, or the last reason
    std::string role_;
    std::int64_t attempts_ = 0;
    std::string description_;
};

// The session could not say which files it reads, so no destination can be
// proven safe.
class ExportSafetyError final : public std::exception {
public:
    explicit ExportSafetyError(std::string reason);
    const std::string& reason() const { return reason_; }
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string reason_;
    std::string description_;
};

} // namespace turnvale
