#pragma once

#include <QString>
#include <utility>
#include <variant>

// Why an operation on the store or on a file did not happen.
struct Failure {
    enum class Kind {
        // What was given is not taken: a file that is not a store of copies or
        // is damaged, a source that is not a regular file or whose bytes changed.
        Refused,
        // The file system or the database failed (a full disk, no permission).
        Storage,
    };
    Kind kind = Kind::Storage;
    QString message;

    static Failure refused(QString message) { return {Kind::Refused, std::move(message)}; }
    static Failure storage(QString message) { return {Kind::Storage, std::move(message)}; }
};

// The value of an operation, or why there is none. Reads like an optional
// (`if (outcome)`, `*outcome`, `outcome->`), and must not be ignored.
template <typename T> class [[nodiscard]] Outcome {
public:
    Outcome(T value) : state_(std::move(value)) {}
    Outcome(Failure failure) : state_(std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& operator*() const& { return std::get<0>(state_); }
    T& operator*() & { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    const T* operator->() const { return &std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

    // Why there is no value; an empty failure when there is one.
    Failure failure() const { return ok() ? Failure() : std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// An operation that answers nothing but whether it happened.
template <> class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failure_(std::move(failure)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    // Why it did not happen; an empty failure when it did.
    const Failure& failure() const { return failure_; }

private:
    Failure failure_;
    bool ok_ = true;
};

using Done = Outcome<void>;
