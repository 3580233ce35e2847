// Small pieces of request handling the view's routes share.
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

namespace devsim::view {

// A refusal: the status and one line saying why.
inline void refuse(httplib::Response& response, int status, const std::string& why)
{
    response.status = status;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
}

// The one value of a parameter; nullopt when it is missing or given more than once.
inline std::optional<std::string> single(const httplib::Request& request, const char* name)
{
    if (request.get_param_value_count(name) != 1)
        return std::nullopt;
    return request.get_param_value(name);
}

} // namespace devsim::view
