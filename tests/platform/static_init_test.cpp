// A program's static initializers run before main(): the device's own state they reach (the
// program's name for its debug output, here) is already there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/device.h"

namespace {

const std::string s_name_before_main = host::program_name();

} // namespace

TEST(StaticInit, ProgramNameBeforeMain)
{
    // Until main() names the program, it is named after its file.
    EXPECT_EQ(s_name_before_main, "platform_static_init_test");
}
