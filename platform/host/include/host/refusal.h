// How a device model answers a request it will not carry out: one line in the debug log, so the
// person reading it sees which device refused what and why, and the error the program's call
// returns (its last error). Bad requests are never fatal.
//
//     constexpr host::Refusal refuse { "BTN1" };
//     return refuse(ERROR_INVALID_PARAMETER, "unknown request " + host::hex(code));
//
// logs "BTN1: unknown request 0x00222A04" and fails the request with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/error.h"

namespace host {

// "0x0000ABCD": request codes, register words and sizes as the device models log them.
std::string hex(uint32_t value);

class Refusal {
public:
    using RequestName = const char* (*)(DWORD request);

    // Lines start with "PREFIX: " (a device name without its colon, perhaps with the request:
    // "MSC0: MSC_CONVERT_FRAME"). A model that names its requests passes the function that does.
    constexpr explicit Refusal(std::string_view prefix, RequestName request_name = nullptr)
        : m_prefix(prefix)
        , m_request_name(request_name)
    {
    }

    // "PREFIX: why"; the request fails with `code`.
    Error operator()(DWORD code, std::string why) const;
    // "PREFIX: REQUEST: why", the request named by the model's function; fails with `code`.
    Error operator()(DWORD request, DWORD code, std::string why) const;

private:
    std::string_view m_prefix;
    RequestName m_request_name;
};

} // namespace host
