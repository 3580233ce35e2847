// rescomp, the resource-script compiler: a script becomes a source that registers its resources,
// and a script it cannot read fully is refused with the file and line, never half-compiled.
#include "tool_runner.h"

namespace {

using namespace tools_test;

// The slashes in this path make run_tool use it as it stands; a bare name would be looked up in
// the bin folder.
const std::string k_rescomp = (bin_dir().parent_path() / "tools" / "rescomp" / "rescomp").string();

class Rescomp : public ScratchTest {};

TEST_F(Rescomp, RefusesWhatItCannotRead)
{
    struct Case {
        const char* script;
        const char* error; // in stderr
    };
    const Case cases[] = {
        { "1 MENU\nBEGIN\n  MENUITEM \"Open\", 5\nEND\n1 ICON \"app.ico\"\n", "script.rc:5: unsupported resource type ICON" },
        { "STRINGTABLE\nBEGIN\n  1 \"no end\nEND\n", "script.rc:3: string without its closing quote" },
        { "1 DIALOG 0, 0, 10, 10\nSTYLE WS_POPUP | DS_WHATEVER\nBEGIN\nEND\n", "script.rc:2: unknown name DS_WHATEVER" },
        { "1 DIALOG 0, 0, 10, 10\nBEGIN\n  COMBOBOX 3, 0, 0, 10, 10\nEND\n", "script.rc:3: unsupported control COMBOBOX" },
        { "#include \"missing.h\"\n", "script.rc:1: cannot find missing.h" },
        { "1 MENU\nBEGIN\n  POPUP \"File\"\n  BEGIN\n    MENUITEM \"Exit\" 5\n", "script.rc:5: a menu item is \"text\", ID" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        spit(scratch("script.rc"), cases[i].script);
        // The cases share one scratch folder, so an output left by one case would fail the next
        // one's check.
        std::filesystem::remove(scratch("out.cpp"));
        auto result = run(k_rescomp, { scratch("script.rc").string(), scratch("out.cpp").string() }, {}, scratch());
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(cases[i].error), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(scratch("out.cpp")));
    }
}

TEST_F(Rescomp, TextsBecomeUtf16AndNamesComeFromHeaders)
{
    spit(scratch("ids.h"), "#pragma once\n#define IDS_TITLE 0x80\n#define ID_QUIT (57665)\n");
    // The hex escapes are UTF-8 bytes: EC A0 95 is U+C815, EB B3 B4 is U+BCF4. The script gets a
    // backslash and a t, not a tab.
    spit(scratch("script.rc"),
        "#include \"ids.h\"\n"
        "STRINGTABLE\nBEGIN\n  IDS_TITLE \"\xEC\xA0\x95\xEB\xB3\xB4 \"\"q\"\"\\tx\"\nEND\n"
        "5 MENU\nBEGIN\n  MENUITEM \"Quit\", ID_QUIT, GRAYED\nEND\n");
    // Relative names work here because the compiler is started in the scratch folder.
    auto result = run(k_rescomp, { "script.rc", "out.cpp" }, {}, scratch());
    ASSERT_EQ(result.status, 0) << result.err;
    // The expected literals break after each hex escape, since an escape would swallow hex digits
    // behind it; adjacent literals join again when compiled. IDS_TITLE, 0x80, shows up as 128u.
    std::string source = slurp(scratch("out.cpp"));
    // U+C815 U+BCF4, a doubled quote as one, \t as a tab.
    EXPECT_NE(source.find("{ 128u, u\"\\xc815\" u\"\\xbcf4\" u\" \\x0022\" u\"q\\x0022\" u\"\\x0009\" u\"x\" }"), std::string::npos)
        << source;
    EXPECT_NE(source.find("{ MenuEntryKind::Item, 57665u, 0x1u, u\"Quit\" }"), std::string::npos) << source;
}

} // namespace
