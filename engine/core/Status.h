// The outcome of an operation that can fail: ok, or a code saying what
// failed and a message saying why. One value says it, so a caller tells the
// failures apart by their code and never by reading a message; the message
// is for a log line or a tool's output. Copyable, cheap when ok (no
// message). Returned by value, never thrown.
//
// BasicStatus<Code> is the form; Code is an enum class whose Ok is 0. The
// engine's operations return Status (codes below); a library with failures
// of its own kind names its own codes over the same form, as the game
// core's codec does (WireStatus).
#pragma once

#include <string>
#include <utility>

namespace eng {

template <class CodeT>
class BasicStatus {
public:
    using Code = CodeT;

    BasicStatus() = default;
    BasicStatus(Code c, std::string m) : code_(c), message_(std::move(m)) {}
    static BasicStatus ok() { return BasicStatus(); }

    bool isOk() const { return code_ == Code::Ok; }
    Code code() const { return code_; }
    // What failed; "" when ok.
    const std::string& message() const { return message_; }

private:
    Code code_ = Code::Ok;
    std::string message_;
};

enum class StatusCode {
    Ok,
    NotFound,     // no such file, or no such entry
    IoError,      // the system refused a read, a write or an open
    Invalid,      // the bytes are not what they should be (damaged, cut short, not a regular file)
    Unsupported,  // a format or a request this build does not handle
    TooLarge,     // past a bound
};

class Status : public BasicStatus<StatusCode> {
public:
    using BasicStatus::BasicStatus;
    static Status ok() { return Status(); }
    static Status notFound(std::string m) { return Status(Code::NotFound, std::move(m)); }
    static Status ioError(std::string m) { return Status(Code::IoError, std::move(m)); }
    static Status invalid(std::string m) { return Status(Code::Invalid, std::move(m)); }
    static Status unsupported(std::string m) { return Status(Code::Unsupported, std::move(m)); }
    static Status tooLarge(std::string m) { return Status(Code::TooLarge, std::move(m)); }
};

}  // namespace eng
