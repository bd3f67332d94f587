#pragma once

#include <stdexcept>
#include <string>

namespace orvel {

// The one error type of the engine. The message is fixed English text, sometimes
// followed by the offending value, and is shown to the user unchanged.
class EngineError : public std::exception {
public:
    explicit EngineError(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // The user-facing description is the message itself.
    const std::string& errorDescription() const noexcept { return message_; }

private:
    std::string message_;
};

}  // namespace orvel
