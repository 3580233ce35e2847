/*
 * Makes the throwaway device, or runs as a named child of it, before GoogleTest sees the
 * arguments; only the parent runs tests and calls teardown.
 */
#include <gtest/gtest.h>

namespace test {
int setup(int argc, char** argv, bool& is_child, int& child_status);
void teardown();
}

int main(int argc, char** argv)
{
    bool is_child = false;
    int child_status = 0;
    if (test::setup(argc, argv, is_child, child_status) != 0) {
        fprintf(stderr, "cannot create the test device\n");
        return 1;
    }
    if (is_child)
        return child_status;
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    test::teardown();
    return status;
}
