#pragma once
// The one error vocabulary of the plain C++ libraries (image, imagefile, avibuild, capture) and
// the command-line programs. It lives in base/ so that every part can use it without depending
// on the picture code.
//
// A call that can fail returns a Result<T>: either the value or an Error that carries the
// message a person will read (already naming the file or step that failed). Nothing in the core
// throws for an expected failure, prints, or leaves the reason in a global or thread-local flag;
// the caller decides whether a message goes to a status bar, a message box or standard error.
//
//   Result<DibHandle> picture = ReadPicture(path);
//   if (!picture) return picture.error();        // passes the Error on unchanged
//   Use(*picture);
//
// Result<void> is the form for calls that give back nothing but success or failure.
//
// Most callers only pass an Error on or show its message. The few that act differently on
// different failures read its kind (a picture over a memory budget is read later instead of
// skipped), and those that report the system's reason separately read its system error.

#include <cassert>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

// What kind of failure an Error is. Only kinds that some caller tells apart are listed.
enum class ErrorKind {
    Failed,          // nothing to tell beyond the message
    TooLarge,        // beyond a size limit, or beyond the memory the caller allowed for it
    WriteFailed,     // writing to a file failed (a full disk, a file size limit, ...)
    InvalidArgument, // a call out of order, or with values it cannot take
    WrongFormat,     // data of another format than the one expected
    NotReady,        // a step this one needs did not happen first (no file open, no stream)
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Failed;
    // The system's error number behind the failure (errno of a write to a full disk, of a file
    // that could not be created), 0 when the system reported none.
    int systemError = 0;

    // The system's reason in words ("No space left on device"), empty when it gave none.
    std::string SystemReason() const { return systemError != 0 ? std::strerror(systemError) : std::string(); }
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or `fallback` after a failure: for callers to which every failure means the same.
    T value_or(T fallback) && { return ok() ? std::get<0>(std::move(state_)) : std::move(fallback); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(state_);
    }

  private:
    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Error& error() const {
        assert(failed_);
        return error_;
    }

  private:
    Error error_;
    bool failed_ = false;
};

// Spelled out where a function returning Result<void> succeeds, so success reads as such.
inline Result<void> Success() {
    return {};
}
