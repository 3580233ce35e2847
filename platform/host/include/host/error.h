// Results inside the host: a value or an Error carrying the device's last-error code. They become
// BOOL/handle + SetLastError (or an LSTATUS/HRESULT) only at the API edge.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

#include "windef.h"
#include "winerror.h"

namespace host {

class Error {
public:
    // A device last-error code (ERROR_*), with an optional text for tools and logs.
    static Error win32(DWORD code, std::string text = {}) { return Error(code, std::move(text)); }
    // Maps a host errno to the code the device reports for the same condition.
    static Error from_errno(int err, std::string text = {});

    DWORD code() const { return m_code; }
    const std::string& text() const { return m_text; }
    // "text (code N)" or the generic description of the code.
    std::string describe() const;

private:
    Error(DWORD code, std::string text)
        : m_code(code)
        , m_text(std::move(text))
    {
    }
    DWORD m_code;
    std::string m_text;
};

// errno -> device last-error, the single place this mapping lives.
DWORD win32_from_errno(int err);

template<typename T>
class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value)
        : m_data(std::move(value))
    {
    }
    ErrorOr(Error error)
        : m_data(std::move(error))
    {
    }
    template<typename U>
        requires(std::is_convertible_v<U, T> && !std::is_same_v<std::decay_t<U>, Error>)
    ErrorOr(U&& value)
        : m_data(T(std::forward<U>(value)))
    {
    }

    bool is_error() const { return std::holds_alternative<Error>(m_data); }
    explicit operator bool() const { return !is_error(); }
    T& value() { return std::get<T>(m_data); }
    const T& value() const { return std::get<T>(m_data); }
    T release_value() { return std::move(std::get<T>(m_data)); }
    const Error& error() const { return std::get<Error>(m_data); }
    Error release_error() { return std::move(std::get<Error>(m_data)); }

private:
    std::variant<T, Error> m_data;
};

template<>
class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }
    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    void release_value() { }
    const Error& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }

private:
    Error m_error { Error::win32(0) };
    bool m_failed { false };
};

} // namespace host

// Propagates an error out of the current function, or yields the value.
#define TRY(expression)                                 \
    ({                                                  \
        auto _try_result = (expression);                \
        if (_try_result.is_error())                     \
            return _try_result.release_error();         \
        _try_result.release_value();                    \
    })
