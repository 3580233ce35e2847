// The kernel debug print and OutputDebugStringW: one line of log/debug.log per call, prefixed with
// the program's name.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_device.h"
#include "windows.h"

namespace {
// Gives an empty string for an empty log, so a print that wrote nothing fails the comparison
// instead of calling back() on an empty vector.
std::string last_line()
{
    auto lines = test::debug_log_lines();
    return lines.empty() ? std::string() : lines.back();
}
}

TEST(DebugOutput, OneLinePerPrint)
{
    const WCHAR* path = u"\\NAND\\TAVRO_Q8_FW.bin";
    struct Case {
        std::function<void()> print;
        std::string line;
    };
    // The line break that ends a print is not part of the expected line, while one inside the text
    // is expected as a backslash and an n, which keeps each call on one line.
    const Case cases[] = {
        { [] { NKDbgPrintfW(u"%04d CFirmware::Initialize()\r\n", 12); }, "platform_debug_test: 0012 CFirmware::Initialize()" },
        { [&] { NKDbgPrintfW(u"%04d Read \"%s\" File Done.()\r\n", 345, path); },
            "platform_debug_test: 0345 Read \"\\NAND\\TAVRO_Q8_FW.bin\" File Done.()" },
        { [] { NKDbgPrintfW(u"[arc][FAIL] two\nlines"); }, "platform_debug_test: [arc][FAIL] two\\nlines" },
        { [] { OutputDebugStringW(u"Fail to Open SPK Handle.\r\n"); }, "platform_debug_test: Fail to Open SPK Handle." },
        { [] { OutputDebugStringW(u"\uD55C\uAE00"); }, "platform_debug_test: \xED\x95\x9C\xEA\xB8\x80" },
        { [] { RETAILMSG(1, (u"Title Name : %s\r\n", u"Dialog")); }, "platform_debug_test: Title Name : Dialog" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].print();
        // Read straight after the print, so the line has to be in the log by the time the call
        // returns.
        EXPECT_EQ(last_line(), cases[i].line) << "case " << i;
    }
    // The count is compared, not the last line, because a false condition and null texts must add
    // nothing at all.
    size_t before = test::debug_log_lines().size();
    RETAILMSG(0, (u"never"));
    NKDbgPrintfW(nullptr);
    OutputDebugStringW(nullptr);
    EXPECT_EQ(test::debug_log_lines().size(), before);
}

TEST(DebugOutput, LinesOfSeveralThreadsNeverInterleave)
{
    size_t before = test::debug_log_lines().size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                NKDbgPrintfW(u"thread %d line %d with some text to make it longer than a few bytes\r\n", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto lines = test::debug_log_lines();
    // Four threads with 200 prints each add 800 lines; a lost, split or joined line would change
    // that count.
    ASSERT_EQ(lines.size(), before + 800);
    for (size_t i = before; i < lines.size(); ++i) {
        // With position 0, rfind tests the start of the line alone. Together with the check of the
        // closing words, it shows that a line has both its ends.
        EXPECT_EQ(lines[i].rfind("platform_debug_test: thread ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(" with some text to make it longer than a few bytes"), std::string::npos) << lines[i];
    }
}
