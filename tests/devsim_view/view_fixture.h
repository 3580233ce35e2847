// The view's server on this test program's throwaway device, listening on a loopback port, for
// the request tests; settings back to a new device's for each test.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "host/settings.h"
#include "view/view_server.h"

namespace test {

// The settings a request may change; compared before and after every case.
inline std::map<std::string, std::string> settings_now()
{
    std::map<std::string, std::string> values;
    for (auto& definition : host::settings::definitions())
        values[std::string(definition.name)] = host::settings::get(definition.name);
    return values;
}

class ViewServerTest : public ::testing::Test {
protected:
    // The server's options: devsim as built, the defaults otherwise.
    virtual devsim::view::ViewOptions options() const
    {
        devsim::view::ViewOptions options;
        options.devsim = std::string(TAVRO_BIN_DIR) + "/devsim";
        return options;
    }

    void SetUp() override
    {
        auto token = devsim::view::make_token();
        ASSERT_FALSE(token.is_error());
        m_token = token.value();
        m_server = std::make_unique<devsim::view::ViewServer>(m_token, options());
        auto port = m_server->bind(0);
        ASSERT_FALSE(port.is_error()) << port.error().text();
        m_port = port.value();
        m_thread = std::thread([this] { m_server->run(); });
        // Settings back to a new device's for each test.
        for (auto& [name, value] : std::map<std::string, std::string> { { "ac", "off" }, { "cable", "off" },
                 { "powerkey", "off" }, { "usb-client", "Mass_Storage_Class" }, { "lang", "0x0409" } })
            ASSERT_FALSE(host::settings::set(name, value).is_error());
    }

    void TearDown() override
    {
        m_server->stop();
        m_thread.join();
    }

    httplib::Client client() const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(30, 0);
        return client;
    }

    std::string with_token(const std::string& path) const
    {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + m_token;
    }

    std::string m_token;
    std::unique_ptr<devsim::view::ViewServer> m_server;
    int m_port { 0 };
    std::thread m_thread;
};

} // namespace test
