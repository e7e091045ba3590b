// A result without exceptions: ok, or a sentence that says what went wrong.
// Shared by every library under tools/.
#pragma once

#include <string>
#include <utility>

namespace korvane {

class [[nodiscard]] Status {
public:
    Status() = default;
    static Status success() { return Status(); }
    static Status failure(std::string message)
    {
        Status s;
        s.ok_ = false;
        s.message_ = std::move(message);
        return s;
    }

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& message() const { return message_; }

private:
    bool ok_ = true;
    std::string message_;
};

} // namespace korvane
