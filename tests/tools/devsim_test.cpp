// devsim as a user drives it: a fresh device made with `init` in a scratch folder, then the commands
// on it, checked through their output and through what lands in the device folder.
#include <functional>

#include <sqlite3.h>

#include "host/state_db.h"
#include "tool_runner.h"

using namespace tools_test;

namespace {

// Each test gets its own ready device: SetUp makes one with init, and the helpers aim commands at
// whatever folder m_device holds. A test that wants a different device makes it and then repoints
// m_device. Commands that choose their device in another way, init among them, go through run
// directly.
class Devsim : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        m_device = scratch("dev");
        // The ASSERT matters here: after a fatal failure in SetUp, GoogleTest skips the test body,
        // so a broken init shows up once and not as a string of later failures.
        auto made = run("devsim", { "init", m_device.string() });
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Takes the arguments by value because it puts the device option in front of them. An empty
    // list therefore still runs the tool with -C and a folder but no command, which the usage test
    // relies on.
    ToolResult devsim(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "-C", m_device.string() });
        return run("devsim", args);
    }

    // stdout of a command that must succeed, without its final line feed.
    std::string output_of(const std::vector<std::string>& args)
    {
        auto result = devsim(args);
        // ASSERT cannot be used in a function that returns a value, so a failing command is
        // recorded here and the caller goes on with whatever was printed.
        EXPECT_EQ(result.status, 0) << result.err;
        std::string out = result.out;
        // Strips one line feed at most, so blank lines at the end of a value would still show. The
        // empty check comes first because back() on an empty string is undefined.
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // The folder passed with -C. SetUp sets it to "dev" in the scratch folder, and some tests move
    // it to a second device.
    std::filesystem::path m_device;
};

// Holds idProduct, the value in which the tests look for the effect of init's --product option.
const std::string k_usb_key = "HKLM\\Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class";

} // namespace

TEST_F(Devsim, InitMakesAReadyDevice)
{
    for (auto* folder : { "fs/NAND", "fs/Windows", "fs/Windows/Desktop", "fs/Program Files", "fs/SD Card", "hw", "log",
             "run" })
        EXPECT_TRUE(std::filesystem::is_directory(m_device / folder)) << folder;
    EXPECT_TRUE(std::filesystem::is_regular_file(m_device / "state.db"));

    // Without --product the id is 0x2201. A dword is printed as 0x and eight digits, whatever its
    // size.
    EXPECT_EQ(output_of({ "reg", "get", k_usb_key, "idProduct" }), "0x00002201");
    // Uses the long root name where the other lookups say HKLM, so both spellings have to reach
    // the same root.
    EXPECT_EQ(output_of({ "reg", "get", "HKEY_LOCAL_MACHINE\\Drivers\\USB\\FunctionDrivers", "DefaultClientDriver" }),
        "Mass_Storage_Class");
    // For these timeouts the status alone is checked: the values must exist, but their defaults
    // can change without touching this test.
    for (auto* value : { "UseBattery", "UseExt", "BatteryTimeout", "OldBatteryTimeout", "ACTimeout", "OldACTimeout" })
        EXPECT_EQ(devsim({ "reg", "get", "HKCU\\ControlPanel\\Backlight", value }).status, 0) << value;
    for (auto* value : { "BattUserIdle", "ACUserIdle", "BattSystemIdle", "BattSuspend", "ACSystemIdle", "ACSuspend" })
        EXPECT_EQ(devsim({ "reg", "get", "HKLM\\System\\CurrentControlSet\\Control\\Power\\TimeOuts", value }).status, 0)
            << value;
    EXPECT_NE(devsim({ "reg", "get", "HKLM\\TAVRO\\OEMSTRINGS" }).status, 0) << "a new device has no OEM strings key";

    EXPECT_EQ(output_of({ "get", "ac" }), "off");
    EXPECT_EQ(output_of({ "get", "cable" }), "off");
    EXPECT_EQ(output_of({ "get", "usb-client" }), "Mass_Storage_Class");
    EXPECT_EQ(output_of({ "get", "lang" }), "0x0409");
    EXPECT_EQ(output_of({ "get", "power" }), "on");

    // The shortcut names its target after the target's length.
    EXPECT_EQ(slurp(m_device / "fs/Windows/TAVRO Launcher.lnk"), "29#\"\\Windows\\TAVRO_LAUNCHER.exe\"");
    // Programs built so far are installed byte for byte.
    for (auto [binary, installed] : { std::pair { "TAVRO_LAUNCHER", "TAVRO_LAUNCHER.exe" }, { "linkplacer", "linkplacer.exe" } }) {
        // The expectation follows the build: a binary that exists must be installed unchanged, and
        // one that does not must leave no file of that name, not even an empty one.
        if (std::filesystem::exists(bin_dir() / binary))
            EXPECT_EQ(slurp(m_device / "fs/Windows" / installed), slurp(bin_dir() / binary)) << installed;
        else
            EXPECT_FALSE(std::filesystem::exists(m_device / "fs/Windows" / installed)) << installed;
    }
    EXPECT_FALSE(std::filesystem::exists(m_device / "fs/Program Files/TavroApp/fwupgrader.exe"))
        << "the launcher writes the updater out of a package";
}

TEST_F(Devsim, InitTakesTheModelLanguageAndHardwareFromItsFlags)
{
    // A second device beside the one from SetUp, with values that differ from the defaults checked
    // above, so an ignored flag cannot pass unnoticed.
    auto other = scratch("k7");
    auto made = run("devsim", { "init", other.string(), "--product", "0x2207", "--lang", "0x0412", "--oem",
                                  "TAVRO SYSTEMS,Inc/K7", "--ac", "on", "--sd", "off" });
    ASSERT_EQ(made.status, 0) << made.err;
    // From here on output_of asks the new device; without this line it would read the defaults of
    // the one SetUp made.
    m_device = other;
    EXPECT_EQ(output_of({ "reg", "get", k_usb_key, "idProduct" }), "0x00002207");
    EXPECT_EQ(output_of({ "get", "lang" }), "0x0412");
    EXPECT_EQ(output_of({ "get", "oem" }), "TAVRO SYSTEMS,Inc/K7");
    EXPECT_EQ(output_of({ "get", "ac" }), "on");
    EXPECT_EQ(output_of({ "get", "sd" }), "off");
    // With the card out from the start, its folder must be missing altogether, not merely empty.
    EXPECT_FALSE(std::filesystem::exists(other / "fs/SD Card"));
}

TEST_F(Devsim, InitRefusesAFolderThatIsNotADevice)
{
    spit(scratch("busy/notes.txt"), "mine");
    spit(scratch("plain-file"), "mine");
    // Two ways for a target to be unusable: a folder holding something other than a device, and a
    // plain file where the folder should go.
    for (auto* dir : { "busy", "plain-file" }) {
        auto result = run("devsim", { "init", scratch(dir).string() });
        EXPECT_EQ(result.status, 1) << dir;
        EXPECT_TRUE(one_line_error(result)) << dir;
    }
    // The refusal has to come before anything is written, so the folder gains no database and
    // keeps its file.
    EXPECT_FALSE(std::filesystem::exists(scratch("busy/state.db")));
    EXPECT_EQ(slurp(scratch("busy/notes.txt")), "mine");
}

TEST_F(Devsim, InitAgainResetsSettingsAndKeepsFiles)
{
    // One change of each kind is made before the second init: a file, a setting, a registry value
    // under a key of the test's own, and a fault. The checks below show which of them survive: the
    // file and the registry value stay, the setting and the fault go.
    spit(m_device / "fs/NAND/user.txt", "kept");
    ASSERT_EQ(devsim({ "set", "ac", "on" }).status, 0);
    ASSERT_EQ(devsim({ "reg", "set", "HKLM\\Mine", "x", "dword", "7" }).status, 0);
    ASSERT_EQ(devsim({ "fault", "add", "read:\\NAND\\user.txt" }).status, 0);
    auto again = run("devsim", { "init", m_device.string(), "--product", "0x2203" });
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slurp(m_device / "fs/NAND/user.txt"), "kept");
    EXPECT_EQ(output_of({ "get", "ac" }), "off");
    // The key already exists at the second init, so the new product id has to replace the old
    // value and not just fill a gap.
    EXPECT_EQ(output_of({ "reg", "get", k_usb_key, "idProduct" }), "0x00002203");
    EXPECT_EQ(output_of({ "reg", "get", "HKLM\\Mine", "x" }), "0x00000007");
    EXPECT_EQ(output_of({ "fault", "list" }), "");
}

TEST_F(Devsim, TheDeviceIsChosenByOptionThenEnvironmentThenFolder)
{
    auto other = scratch("other");
    // The two devices differ in language, 0x0409 against 0x0412, so the printed value tells which
    // one a command reached.
    ASSERT_EQ(run("devsim", { "init", other.string(), "--lang", "0x0412" }).status, 0);
    // -C wins over DEVSIM_ROOT.
    auto by_option = run("devsim", { "-C", m_device.string(), "get", "lang" }, { { "DEVSIM_ROOT", other.string() } });
    EXPECT_EQ(by_option.out, "0x0409\n") << by_option.err;
    auto by_env = run("devsim", { "get", "lang" }, { { "DEVSIM_ROOT", other.string() } });
    EXPECT_EQ(by_env.out, "0x0412\n") << by_env.err;
    // The last argument of run is the folder the tool starts in. Here it is the second device, so
    // its language shows that the current folder was used.
    auto by_folder = run("devsim", { "get", "lang" }, { { "DEVSIM_ROOT", "" } }, other);
    EXPECT_EQ(by_folder.out, "0x0412\n") << by_folder.err;

    auto nowhere = run("devsim", { "-C", scratch("nothing").string(), "get", "ac" });
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_TRUE(one_line_error(nowhere));
    // The error has to name the command that makes a device, so that the user knows what to do
    // next.
    EXPECT_NE(nowhere.err.find("devsim init"), std::string::npos) << nowhere.err;
}

TEST_F(Devsim, SettingsRoundTrip)
{
    struct Case {
        const char* name;
        const char* value;
        const char* expected;
    };
    // The rows run in order on one device, so a later row replaces an earlier one for the same
    // name. Numbers are accepted in decimal or hex and printed in one form per setting: lang 1042
    // comes back as 0x0412, while oemcp 0x1B5 comes back in decimal, 256 + 176 + 5 = 437.
    const Case cases[] = {
        { "ac", "on", "on" },
        { "ac", "off", "off" },
        { "cable", "on", "on" },
        { "powerkey", "on", "on" },
        { "sd", "off", "off" },
        { "usb-client", "MtpClient", "MtpClient" },
        { "usb-client", "Serial_Class", "Serial_Class" },
        { "lang", "1042", "0x0412" },
        { "lang", "0x0407", "0x0407" },
        { "lang", "0X19", "0x0019" },
        { "oem", "TAVRO SYSTEMS,Inc/Q8S", "TAVRO SYSTEMS,Inc/Q8S" },
        { "power", "off", "off" },
        { "acp", "0949", "949" }, // never read back as octal
        { "oemcp", "0x1B5", "437" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto set = devsim({ "set", cases[i].name, cases[i].value });
        EXPECT_EQ(set.status, 0) << "case " << i << ": " << set.err;
        EXPECT_EQ(output_of({ "get", cases[i].name }), cases[i].expected) << "case " << i;
    }
    // Without a name, every setting is listed.
    auto all = lines_of(output_of({ "get" }));
    // Each setting is a line of name, tab and value. The value expected here is the one from the
    // last usb-client row above, so reordering those rows changes it.
    EXPECT_NE(std::find(all.begin(), all.end(), "usb-client\tSerial_Class"), all.end());
}

TEST_F(Devsim, TakingTheCardOutHidesItsFilesUntilItIsBack)
{
    spit(scratch("data.bin"), "card data");
    // Q8TestApp is not on a new card, so the push also has to make that folder.
    ASSERT_EQ(devsim({ "push", scratch("data.bin").string(), "\\SD Card\\Q8TestApp\\data.bin" }).status, 0);
    ASSERT_EQ(devsim({ "set", "sd", "off" }).status, 0);
    EXPECT_FALSE(std::filesystem::exists(m_device / "fs/SD Card"));
    auto gone = devsim({ "pull", "\\SD Card\\Q8TestApp\\data.bin", scratch("x").string() });
    EXPECT_EQ(gone.status, 1);
    // The second "off" is there for the pull that follows: if it replaced the card put aside with
    // an empty one, data.bin would be lost.
    ASSERT_EQ(devsim({ "set", "sd", "off" }).status, 0) << "taking out a card that is out changes nothing";
    ASSERT_EQ(devsim({ "set", "sd", "on" }).status, 0);
    EXPECT_EQ(devsim({ "pull", "\\SD Card\\Q8TestApp\\data.bin", scratch("x").string() }).status, 0);
    EXPECT_EQ(slurp(scratch("x")), "card data");
    EXPECT_EQ(output_of({ "get", "sd" }), "on");
}

TEST_F(Devsim, UsageErrorsAreOneLineWithStatus2)
{
    // These go through devsim(), so each has a valid device and the fault lies in the arguments
    // alone. The empty row means no command at all. 0x10000 is the first number that no longer
    // fits in 16 bits, and --nth 0 is refused because calls are counted from 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        { "frobnicate" },
        { "set" },
        { "set", "ac" },
        { "set", "ac", "maybe" },
        { "set", "lang", "0x10000" },
        { "set", "lang", "english" },
        { "set", "volume", "11" },
        { "get", "volume" },
        { "get", "ac", "cable" },
        { "reg" },
        { "reg", "get" },
        { "reg", "frob", "HKLM\\X" },
        { "reg", "set", "HKLM\\X", "v", "qword", "1" },
        { "reg", "set", "HKLM\\X", "v", "dword", "lots" },
        { "fault" },
        { "fault", "add" },
        { "fault", "add", "read" },
        { "fault", "add", "scribble:\\NAND\\x" },
        { "fault", "add", "read:\\NAND\\x", "--nth", "0" },
        { "fault", "add", "read:\\NAND\\x", "--count" },
        { "fault", "list", "extra" },
        { "events", "extra" },
        { "log", "--frob" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto result = devsim(cases[i]);
        // Status 2 is kept for a command line that makes no sense; a sensible request that fails
        // gives 1. Scripts can tell the two apart, so a new check in the tool has to pick the
        // right one.
        EXPECT_EQ(result.status, 2) << "case " << i << ": " << result.err;
        EXPECT_TRUE(one_line_error(result)) << "case " << i;
    }
    // These skip the helper: init names its folder itself, and the last row needs a -C with
    // nothing after it.
    const std::vector<std::vector<std::string>> init_cases = {
        { "init" },
        { "init", scratch("a").string(), "--product", "Q8" },
        { "init", scratch("a").string(), "--lang", "0x12345" },
        { "init", scratch("a").string(), "--ac", "yes" },
        { "init", scratch("a").string(), "--frob" },
        { "init", scratch("a").string(), scratch("b").string() },
        { "-C" },
    };
    for (size_t i = 0; i < init_cases.size(); ++i) {
        auto result = run("devsim", init_cases[i]);
        EXPECT_EQ(result.status, 2) << "init case " << i << ": " << result.err;
        EXPECT_TRUE(one_line_error(result)) << "init case " << i;
    }
    // Bad options have to be found before init makes its folder, or a mistyped command would leave
    // half a device behind.
    EXPECT_FALSE(std::filesystem::exists(scratch("a")));
}

// The command names are read from the tool's own overview, so a newly listed command is tested for
// help without a change here.
TEST_F(Devsim, EveryCommandHasHelp)
{
    auto overview = run("devsim", { "--help" });
    ASSERT_EQ(overview.status, 0);
    std::vector<std::string> names;
    bool in_list = false;
    for (auto& line : lines_of(overview.out)) {
        // The list starts after the "commands:" line and ends at the first line not indented by
        // two spaces. A name runs from the third column to the next space. If there is no space,
        // find returns npos, the count becomes huge, and substr stops at the end of the line.
        if (line == "commands:")
            in_list = true;
        else if (in_list && line.rfind("  ", 0) == 0)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        else
            in_list = false;
    }
    // Also guards the loop below: if the overview changed its layout and no names were found, that
    // loop would pass without testing anything.
    for (auto* expected : { "init", "set", "get", "reg", "fault", "log", "events" })
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (auto& name : names) {
        auto help = devsim({ name, "--help" });
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_EQ(help.out.rfind("usage:", 0), 0u) << name << ": " << help.out;
    }
}

TEST_F(Devsim, RegistryValuesRoundTrip)
{
    const std::string key = "HKLM\\TAVRO\\CONFIG";
    ASSERT_EQ(devsim({ "reg", "set", key, "Volume", "dword", "0x1F" }).status, 0);
    // The text starts with UTF-8 bytes outside ASCII, which must survive the command line, the
    // database and the output. The space before "dark" also ends the last hex escape; without it
    // the "da" would be taken as more hex digits.
    ASSERT_EQ(devsim({ "reg", "set", key, "Theme", "sz", "\xeb\xb8\x94\xeb\x9e\x99 dark" }).status, 0);
    ASSERT_EQ(devsim({ "reg", "set", key + "\\Sub", "n", "dword", "1" }).status, 0);
    EXPECT_EQ(output_of({ "reg", "get", key, "Volume" }), "0x0000001f");
    EXPECT_EQ(output_of({ "reg", "get", "hklm\\tavro\\config", "theme" }), "\xeb\xb8\x94\xeb\x9e\x99 dark")
        << "keys and value names ignore case";

    // Subkeys come first, marked by a trailing backslash, then the values. Volume stands before
    // Theme because it was set first; sorting by name would turn them round.
    auto listing = lines_of(output_of({ "reg", "get", key }));
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0], "Sub\\");
    EXPECT_EQ(listing[1].rfind("Volume\tREG_DWORD\t", 0), 0u) << listing[1];
    EXPECT_EQ(listing[2].rfind("Theme\tREG_SZ\t", 0), 0u) << listing[2];

    ASSERT_EQ(devsim({ "reg", "delete", key, "Volume" }).status, 0);
    auto missing = devsim({ "reg", "get", key, "Volume" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(one_line_error(missing));
    // The subkey Sub still exists at this point, so this deletes a key that is not empty.
    ASSERT_EQ(devsim({ "reg", "delete", key }).status, 0);
    EXPECT_EQ(devsim({ "reg", "get", key + "\\Sub" }).status, 1) << "a deleted key takes its subkeys along";
}

TEST_F(Devsim, RegistryImportAndExport)
{
    // One value of each kind to be read: plain strings, raw bytes and a list of strings. The list
    // is in UTF-16, low byte first: 41,00 is "A", a zero unit ends it, 42,00,43,00 is "BC", and
    // two more zero units end the string and the list. It is printed one string to a line.
    spit(scratch("in.reg"), "REGEDIT4\n\n"
                            "[HKEY_LOCAL_MACHINE\\TAVRO\\OEMSTRINGS]\n"
                            "\"OEMBuildVersion\"=\"1.05\"\n"
                            "\"OEMBuildDate\"=\"20100315\"\n"
                            "\"Blob\"=hex:01,02,ff\n"
                            "\"Names\"=hex(7):41,00,00,00,42,00,43,00,00,00,00,00\n");
    auto imported = devsim({ "reg", "import", scratch("in.reg").string() });
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string key = "HKLM\\TAVRO\\OEMSTRINGS";
    EXPECT_EQ(output_of({ "reg", "get", key, "OEMBuildVersion" }), "1.05");
    EXPECT_EQ(output_of({ "reg", "get", key, "Blob" }), "01 02 ff");
    EXPECT_EQ(output_of({ "reg", "get", key, "Names" }), "A\nBC");

    // What export writes, import reads back to the same registry.
    auto exported = devsim({ "reg", "export", key });
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("\"OEMBuildDate\"=\"20100315\""), std::string::npos) << exported.out;
    spit(scratch("out.reg"), exported.out);
    // The key has to go before the second import; otherwise the values from the first would still
    // be there and the checks below would pass even if nothing was read.
    ASSERT_EQ(devsim({ "reg", "delete", key }).status, 0);
    ASSERT_EQ(devsim({ "reg", "import", scratch("out.reg").string() }).status, 0);
    EXPECT_EQ(output_of({ "reg", "get", key, "OEMBuildDate" }), "20100315");
    EXPECT_EQ(output_of({ "reg", "get", key, "Names" }), "A\nBC");

    // "zz" is not a hex number. The key line before it is valid, so an import that applied each
    // line as it read it would leave the key X behind.
    spit(scratch("bad.reg"), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:zz\n");
    auto bad = devsim({ "reg", "import", scratch("bad.reg").string() });
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(one_line_error(bad));
    EXPECT_EQ(devsim({ "reg", "get", "HKLM\\X" }).status, 1) << "a failed import applies nothing";
}

TEST_F(Devsim, FaultsAddListClear)
{
    // The three rules differ in kind and in options given: both, count alone, and none. The list
    // then shows that an option left out becomes 1, and that an explicit count of 0 stays 0 and is
    // not taken for a missing one.
    ASSERT_EQ(devsim({ "fault", "add", "read:\\NAND\\TAVRO_Q8_FW.bin", "--nth", "2", "--count", "3" }).status, 0);
    ASSERT_EQ(devsim({ "fault", "add", "ioctl:DSK1:0x00222804", "--count", "0" }).status, 0);
    ASSERT_EQ(devsim({ "fault", "add", "alloc:>=1048576" }).status, 0);
    auto listed = lines_of(output_of({ "fault", "list" }));
    ASSERT_EQ(listed.size(), 3u);
    // Searched for from the first tab on, since a leading column comes before it that the test
    // leaves open. The rules are listed in the order they were added.
    EXPECT_NE(listed[0].find("\tread:\\NAND\\TAVRO_Q8_FW.bin\tnth=2\tcount=3\tseen=0\tfired=0"), std::string::npos)
        << listed[0];
    EXPECT_NE(listed[1].find("\tioctl:DSK1:0x00222804\tnth=1\tcount=0\t"), std::string::npos) << listed[1];
    EXPECT_NE(listed[2].find("\talloc:>=1048576\tnth=1\tcount=1\t"), std::string::npos) << listed[2];
    ASSERT_EQ(devsim({ "fault", "clear" }).status, 0);
    EXPECT_EQ(output_of({ "fault", "list" }), "");
}

TEST_F(Devsim, EventsListTheSetCounts)
{
    EXPECT_EQ(output_of({ "events" }), "");
    {
        // The counts are written straight into the device's database, so the command can be tested
        // without running a program that sets events.
        auto db = host::open_state_db(m_device / "state.db");
        ASSERT_FALSE(db.is_error());
        {
            // The inner block ends the statement's life before the connection is closed:
            // sqlite3_close fails with SQLITE_BUSY while a prepared statement is still open.
            host::Statement insert(db.value(),
                "INSERT INTO event_count (name, sets) VALUES ('PowerManager/ReloadActivityTimeouts', 2), "
                "('BackLightChangeEvent', 1)");
            EXPECT_FALSE(insert.run().is_error());
        }
        sqlite3_close(db.value()); // the connection is this test's own
    }
    // The rows went in the other way round, so this order shows that the list is sorted by name.
    EXPECT_EQ(output_of({ "events" }), "BackLightChangeEvent\t1\nPowerManager/ReloadActivityTimeouts\t2");
}

TEST_F(Devsim, LogPrintsAndFollowsTheDebugOutput)
{
    // A device on which nothing has run yet has an empty log, which is a success and not an error.
    EXPECT_EQ(output_of({ "log" }), "");
    spit(m_device / "log/debug.log", "fwupgrader.exe: 0042 CFirmware::CFirmware()\n");
    EXPECT_EQ(output_of({ "log" }), "fwupgrader.exe: 0042 CFirmware::CFirmware()");

    // -f prints what is appended later, until it is stopped.
    auto out = scratch("follow.out");
    // exec replaces the inner shell with devsim under the same process id, so the id read below
    // belongs to devsim itself. Without it the signal could end the shell and leave the follower
    // running. Output goes to a file, so the pipe carries nothing but that id.
    std::string command = "exec '" + (bin_dir() / "devsim").string() + "' -C '" + m_device.string() + "' log -f > '"
        + out.string() + "'";
    FILE* follower = popen(("sh -c \"" + command + "\" & echo $!").c_str(), "r");
    ASSERT_NE(follower, nullptr);
    int pid = 0;
    ASSERT_EQ(fscanf(follower, "%d", &pid), 1);
    // Waits for the outer shell, which ends right after the echo; the follower in the background
    // goes on.
    pclose(follower);
    {
        // Opened for appending, so the earlier line stays. The block closes the stream, which
        // writes the line out before the polling starts.
        std::ofstream append(m_device / "log/debug.log", std::ios::app);
        append << "TAVRO_LAUNCHER.exe: started\n";
    }
    bool seen = false;
    // Polls every 50 ms up to 300 times, so a slow machine gets about 15 seconds while a fast one
    // leaves the loop at once.
    for (int i = 0; i < 300 && !seen; ++i) {
        usleep(50 * 1000);
        seen = slurp(out).find("TAVRO_LAUNCHER.exe: started") != std::string::npos;
    }
    // Stopped whether or not the line was seen, because a following log does not end by itself.
    kill(pid, SIGTERM);
    EXPECT_TRUE(seen) << slurp(out);
    EXPECT_EQ(slurp(out).find("fwupgrader.exe: 0042 CFirmware::CFirmware()"), 0u) << "the lines already there come first";
}

TEST_F(Devsim, PushAndPullRoundTrip)
{
    // Several chunks' worth, with every byte value.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // Since 7 is odd, 256 bytes in a row run through every value. The added i >> 12 shifts the
    // pattern by one every 4096 bytes: byte 0 is 0, and byte 4096 is 1. Neighbouring blocks
    // therefore differ, and swapping them would show. The extra 17 bytes in the size leave an odd
    // piece at the end.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + (i >> 12)) & 0xFF);
    spit(scratch("pkg.bin"), content);
    auto pushed = devsim({ "push", scratch("pkg.bin").string(), "\\NAND\\TAVRO_Q8_FW.bin" });
    ASSERT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_EQ(pushed.out, "\\NAND\\TAVRO_Q8_FW.bin: " + std::to_string(content.size()) + " bytes\n");
    EXPECT_EQ(slurp(m_device / "fs/NAND/TAVRO_Q8_FW.bin"), content);

    // The same file under another spelling: forward slashes and different case must lead to the
    // name stored by the push.
    auto pulled = devsim({ "pull", "/nand/tavro_q8_fw.BIN", scratch("back.bin").string() });
    ASSERT_EQ(pulled.status, 0) << pulled.err;
    EXPECT_EQ(slurp(scratch("back.bin")), content);

    // A folder as the target takes the host name; missing folders on the way are made.
    spit(scratch("notes.txt"), "n");
    ASSERT_EQ(devsim({ "push", scratch("notes.txt").string(), "\\Windows" }).status, 0);
    EXPECT_EQ(slurp(m_device / "fs/Windows/notes.txt"), "n");
    // The trailing backslash marks the target as a folder, so the file keeps its host name inside
    // it and is not stored as a file called TavroApp.
    ASSERT_EQ(devsim({ "push", scratch("notes.txt").string(), "\\Program Files\\TavroApp\\" }).status, 0);
    EXPECT_EQ(slurp(m_device / "fs/Program Files/TavroApp/notes.txt"), "n");
    // scratch() without a name is the scratch folder itself. Its notes.txt is already there with
    // the same text, so the status is the one thing to check.
    ASSERT_EQ(devsim({ "pull", "\\Windows\\notes.txt", scratch().string() + "/" }).status, 0);
}

TEST_F(Devsim, PushAndPullStayInsideTheDevice)
{
    spit(scratch("payload.txt"), "payload");
    // The tool may either refuse such a path or stop the climb at the device's root, which turns
    // it into \x. Both outcomes are accepted, as long as the file does not land higher up.
    for (auto* path : { "\\..\\..\\x", "../../x", "\\NAND\\..\\..\\..\\x" }) {
        auto result = devsim({ "push", scratch("payload.txt").string(), path });
        if (result.status == 0)
            EXPECT_EQ(slurp(m_device / "fs/x"), "payload") << path;
        else
            EXPECT_TRUE(one_line_error(result)) << path;
        // The device's root is the fs folder, so one step too far up lands in the device folder
        // and two steps in the scratch folder. Both places are checked.
        EXPECT_FALSE(std::filesystem::exists(m_device / "x")) << path;
        EXPECT_FALSE(std::filesystem::exists(scratch("x"))) << path;
    }
    // A link planted on the host is never followed, neither to write nor to read.
    spit(scratch("outside.txt"), "outside");
    std::filesystem::create_symlink(scratch("outside.txt"), m_device / "fs/NAND/link.txt");
    auto through_link = devsim({ "push", scratch("payload.txt").string(), "\\NAND\\link.txt" });
    EXPECT_EQ(through_link.status, 1);
    EXPECT_TRUE(one_line_error(through_link));
    EXPECT_EQ(slurp(scratch("outside.txt")), "outside");
    auto read_link = devsim({ "pull", "\\NAND\\link.txt", scratch("got.txt").string() });
    EXPECT_EQ(read_link.status, 1);
    // A refused pull must not leave an empty host file that looks like a result.
    EXPECT_FALSE(std::filesystem::exists(scratch("got.txt")));
}

TEST_F(Devsim, PushAndPullFailures)
{
    spit(scratch("new.txt"), "new");
    spit(m_device / "fs/NAND/locked.txt", "old");
    // Takes the write bits away from owner, group and others and leaves the read bits as they
    // were, so the old text can still be compared below.
    std::filesystem::permissions(m_device / "fs/NAND/locked.txt", std::filesystem::perms::owner_write
            | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
        std::filesystem::perm_options::remove);
    const std::vector<std::vector<std::string>> cases = {
        { "push", scratch("new.txt").string(), "\\NAND\\locked.txt" },   // read-only
        { "push", scratch("missing.txt").string(), "\\NAND\\a.txt" },    // no host file
        { "push", scratch("new.txt").string(), "C:\\NAND\\a.txt" },      // drive letters are not device paths
        { "pull", "\\NAND\\missing.txt", scratch("m.txt").string() },     // no device file
        { "pull", "\\NAND", scratch("m.txt").string() },                  // a folder
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto result = devsim(cases[i]);
        EXPECT_EQ(result.status, 1) << "case " << i;
        EXPECT_TRUE(one_line_error(result)) << "case " << i;
    }
    // The refused push must not have emptied the file before it failed.
    EXPECT_EQ(slurp(m_device / "fs/NAND/locked.txt"), "old");
    EXPECT_EQ(devsim({ "push", "only-one" }).status, 2);
    EXPECT_EQ(devsim({ "pull" }).status, 2);
}

TEST_F(Devsim, PushAndPullLeaveArmedFaultsToTheDevice)
{
    spit(scratch("f.bin"), "data");
    // Rules for each kind of call a copy would make. If the tool's own file access went through
    // them, the push or pull could fail, or it could use up the tally of the --nth 2 rule so that
    // it fires on the wrong call of a program on the device.
    ASSERT_EQ(devsim({ "fault", "add", "create:\\NAND\\f.bin", "--count", "0" }).status, 0);
    ASSERT_EQ(devsim({ "fault", "add", "write:\\NAND\\f.bin", "--count", "0" }).status, 0);
    ASSERT_EQ(devsim({ "fault", "add", "read:\\NAND\\f.bin", "--nth", "2" }).status, 0);
    EXPECT_EQ(devsim({ "push", scratch("f.bin").string(), "\\NAND\\f.bin" }).status, 0);
    EXPECT_EQ(devsim({ "pull", "\\NAND\\f.bin", scratch("g.bin").string() }).status, 0);
    EXPECT_EQ(slurp(scratch("g.bin")), "data");
    for (auto& line : lines_of(output_of({ "fault", "list" })))
        EXPECT_NE(line.find("\tseen=0\tfired=0"), std::string::npos) << "the tool's own calls do not count: " << line;
}

namespace {

// The device test program of the platform's tests: "exit N", "sleep", ... (tests/programs).
std::filesystem::path test_program() { return bin_dir().parent_path() / "tests/programs/device_test_program"; }

bool log_has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

}

TEST_F(Devsim, RunPassesTheCommandLineAndTheExitStatus)
{
    ASSERT_EQ(devsim({ "push", test_program().string(), "\\Windows\\probe.exe" }).status, 0);
    struct Case {
        const char* command_line;
        int status;
    };
    // A host exit status has eight bits, so -1 arrives as 255 and 300 as 300 - 256 = 44. The last
    // row is not a command to the program, which then ends with 7; its quotes, backslash and outer
    // spaces are there to show that nothing is trimmed or parsed on the way.
    const Case cases[] = {
        { "exit 0", 0 },
        { "exit 5", 5 },
        { "exit -1", 255 },
        { "exitprocess 300", 300 & 0xFF },
        { "  \"quoted\\path\"  and spaces ", 7 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto result = devsim({ "run", "\\Windows\\probe.exe", cases[i].command_line });
        EXPECT_EQ(result.status, cases[i].status) << "case " << i << ": " << result.err;
        // The log keeps growing from run to run, but each row's text is different, so a match can
        // come from its own run alone.
        EXPECT_TRUE(log_has(output_of({ "log" }), std::string("command line [") + cases[i].command_line + "]"))
            << "case " << i << ": the text arrives unchanged";
    }
    // Leaving the command line out gives the program an empty one. The path is also spelt in other
    // case than the push used.
    auto bare = devsim({ "run", "\\windows\\PROBE.exe" });
    EXPECT_EQ(bare.status, 7) << bare.err;
    EXPECT_TRUE(log_has(output_of({ "log" }), "command line []"));
}

TEST_F(Devsim, StartPsAndWait)
{
    ASSERT_EQ(devsim({ "push", test_program().string(), "\\Windows\\probe.exe" }).status, 0);
    // start prints an id and returns without waiting; wait and ps use that id.
    std::string quick = output_of({ "start", "\\Windows\\probe.exe", "exit 3" });
    std::string sleeper = output_of({ "start", "\\Windows\\probe.exe", "sleep" });
    ASSERT_FALSE(quick.empty());
    ASSERT_NE(quick, sleeper);
    // Besides checking the exit code, this makes sure the first program has ended before ps counts
    // the running ones.
    EXPECT_EQ(devsim({ "wait", quick }).status, 3);

    // ps lists the running program only; ps -a both, the finished one with its code.
    auto running = lines_of(output_of({ "ps" }));
    ASSERT_EQ(running.size(), 1u) << output_of({ "ps" });
    // The tab after the id keeps an id such as 1 from matching a line that starts with 12.
    EXPECT_EQ(running[0].rfind(sleeper + "\t", 0), 0u) << running[0];
    EXPECT_NE(running[0].find("\trunning\t"), std::string::npos) << running[0];
    EXPECT_NE(running[0].find("\t\\Windows\\probe.exe\tsleep"), std::string::npos) << running[0];
    auto every = output_of({ "ps", "-a" });
    EXPECT_NE(every.find("\texit 3\t"), std::string::npos) << every;

    // The sleeper is still running after 0.2 seconds, so wait gives up with 124, the status the
    // timeout command uses, and leaves the program alive for the steps below.
    auto timed_out = devsim({ "wait", sleeper, "--timeout", "0.2" });
    EXPECT_EQ(timed_out.status, 124);
    EXPECT_TRUE(one_line_error(timed_out));

    // Ended by a signal from outside: the status a shell would report.
    int pid = std::stoi(running[0].substr(running[0].find('\t') + 1));
    // The process id is the second column of the ps line. It must be above 0 before it goes to
    // kill, which takes 0 or a negative number as a whole group of processes.
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    // SIGTERM is 15, so the status is 143.
    EXPECT_EQ(devsim({ "wait", sleeper, "--timeout", "60" }).status, 128 + SIGTERM);
    EXPECT_EQ(output_of({ "ps" }), "");
}

TEST_F(Devsim, ProgramsThatCannotStart)
{
    spit(m_device / "fs/Windows/notes.exe", "just text");
    // A program whose writing was cut off: its header is whole, its segments are not.
    spit(m_device / "fs/Windows/cut.exe", slurp(test_program()).substr(0, 16384));
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The codes follow the shell: 127 for a program that is not there, 126 for one that is there
    // but cannot be run, such as a folder, a text or a cut-off binary. Bad arguments give 2, and
    // waiting for a well-formed id that was never handed out gives 1.
    const std::vector<Case> cases = {
        { { "run", "\\Windows\\missing.exe" }, 127 },
        { { "start", "\\Nowhere\\missing.exe" }, 127 },
        { { "run", "\\Windows" }, 126 },
        { { "run", "\\Windows\\notes.exe" }, 126 },
        { { "start", "\\Windows\\cut.exe" }, 126 },
        { { "start" }, 2 },
        { { "run", "\\Windows\\missing.exe", "a", "b" }, 2 },
        { { "wait" }, 2 },
        { { "wait", "x1" }, 2 },
        { { "wait", "1", "--timeout", "soon" }, 2 },
        { { "wait", "999" }, 1 },
        { { "ps", "-x" }, 2 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto result = devsim(cases[i].args);
        EXPECT_EQ(result.status, cases[i].status) << "case " << i << ": " << result.err;
        EXPECT_TRUE(one_line_error(result)) << "case " << i;
    }
}

TEST_F(Devsim, StorageHasACapacity)
{
    auto small = scratch("small");
    auto made = run("devsim", { "init", small.string(), "--storage", "1M" });
    ASSERT_EQ(made.status, 0) << made.err;
    m_device = small;
    EXPECT_EQ(output_of({ "get", "storage" }), "1048576");
    // The programs init installed take their room too: capacities are given above what they use.
    uint64_t installed = 0;
    // Adds up the files init put on the device. Which programs are installed depends on the build,
    // so the sum has to be measured and cannot be a fixed number.
    for (auto& entry : std::filesystem::recursive_directory_iterator(small / "fs"))
        if (entry.is_regular_file())
            installed += entry.file_size();
    auto above_installed = [&](uint64_t bytes) { return std::to_string(installed + bytes); };
    // Leaves 1 MiB free: too little for the 2 MiB file, enough for the 512 KiB one.
    ASSERT_EQ(devsim({ "set", "storage", above_installed(1024 * 1024) }).status, 0);
    spit(scratch("big.bin"), std::string(2 * 1024 * 1024, 'b'));
    spit(scratch("half.bin"), std::string(512 * 1024, 'h'));
    struct Step {
        std::vector<std::string> args;
        int status;
    };
    // The steps build on each other. With 4 MiB above the installed files, the half and the big
    // file together need 2.5 MiB and fit, so the same push that failed first now succeeds. The
    // last two are refused and must leave the capacity alone, as the check after the loop shows.
    const std::vector<Step> steps = {
        { { "push", scratch("big.bin").string(), "\\NAND\\big.bin" }, 1 },
        { { "push", scratch("half.bin").string(), "\\NAND\\half.bin" }, 0 },
        // The memory card is a medium of its own.
        { { "push", scratch("big.bin").string(), "\\SD Card\\big.bin" }, 0 },
        { { "set", "storage", above_installed(4 * 1024 * 1024) }, 0 },
        { { "push", scratch("big.bin").string(), "\\NAND\\big.bin" }, 0 },
        { { "set", "storage", "lots" }, 2 },
        { { "set", "storage", "0" }, 2 },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        auto result = devsim(steps[i].args);
        EXPECT_EQ(result.status, steps[i].status) << "step " << i << ": " << result.err;
        // 112 is the Windows code for a full disk. The push that ran out of room must also clear
        // away what it had written.
        if (steps[i].status == 1) {
            EXPECT_NE(result.err.find("(error 112)"), std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(m_device / "fs/NAND/big.bin")) << "step " << i;
        }
    }
    EXPECT_EQ(output_of({ "get", "storage" }), above_installed(4 * 1024 * 1024));
    // A device made again keeps its capacity unless told otherwise; a new one has 4 GiB.
    ASSERT_EQ(run("devsim", { "init", small.string() }).status, 0);
    EXPECT_EQ(output_of({ "get", "storage" }), above_installed(4 * 1024 * 1024));
    for (auto* bad : { "lots", "0", "-1M" })
        EXPECT_EQ(run("devsim", { "init", scratch("bad").string(), "--storage", bad }).status, 2) << bad;
    // Back to the device from SetUp, which was made without --storage: 4 * 1024 * 1024 * 1024
    // bytes.
    m_device = scratch("dev");
    EXPECT_EQ(output_of({ "get", "storage" }), "4294967296");
}

TEST_F(Devsim, InitAgainNeverWritesThroughALink)
{
    auto outside = scratch("outside");
    struct Case {
        const char* what;
        // Puts the link in place of something init made. It captures by reference, so it works on
        // this test's own folders and must run within the test.
        std::function<void()> plant;
    };
    const Case cases[] = {
        { "\\Windows is a link to a host folder", [&] {
             std::filesystem::remove_all(m_device / "fs/Windows");
             std::filesystem::create_directory_symlink(outside, m_device / "fs/Windows");
         } },
        { "\\Windows\\Desktop is a link", [&] {
             std::filesystem::remove_all(m_device / "fs/Windows/Desktop");
             std::filesystem::create_directory_symlink(outside, m_device / "fs/Windows/Desktop");
         } },
        { "the shortcut is a link to a host file", [&] {
             std::filesystem::remove(m_device / "fs/Windows/TAVRO Launcher.lnk");
             std::filesystem::create_symlink(outside / "keep.txt", m_device / "fs/Windows/TAVRO Launcher.lnk");
         } },
        { "the shortcut is a second name of a host file", [&] {
             // The old name is removed first because a link cannot be made over an existing file.
             // A hard link does not look like a link when opened, yet writing into it in place
             // would change the host file.
             std::filesystem::remove(m_device / "fs/Windows/TAVRO Launcher.lnk");
             std::filesystem::create_hard_link(outside / "keep.txt", m_device / "fs/Windows/TAVRO Launcher.lnk");
         } },
        { "hw is a link", [&] {
             std::filesystem::remove_all(m_device / "hw");
             std::filesystem::create_directory_symlink(outside, m_device / "hw");
         } },
    };
    for (auto& c : cases) {
        // Each case starts from a whole device, so a link from the case before cannot cause the
        // refusal. keep.txt has to be written before the link is planted, since a hard link needs
        // an existing file.
        std::filesystem::remove_all(m_device);
        ASSERT_EQ(run("devsim", { "init", m_device.string() }).status, 0);
        std::filesystem::remove_all(outside);
        spit(outside / "keep.txt", "host file");
        c.plant();
        auto again = run("devsim", { "init", m_device.string() });
        EXPECT_EQ(again.status, 1) << c.what;
        // Programs not built yet add notes before it; the error is the last line.
        auto lines = lines_of(again.err);
        // back() on an empty list is undefined, so the test has to stop here if nothing was
        // printed.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_NE(lines.back().find("it is a link, which a device does not hold"), std::string::npos)
            << c.what << ": " << again.err;
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(outside))
            names.push_back(entry.path().filename().string());
        // Two checks are needed: the names show that nothing was added to the host folder, the
        // text below that the file already there was not overwritten.
        EXPECT_EQ(names, std::vector<std::string> { "keep.txt" }) << c.what;
        EXPECT_EQ(slurp(outside / "keep.txt"), "host file") << c.what;
    }
}

TEST_F(Devsim, MissingCardsFolderIsNotMade)
{
    spit(scratch("data.bin"), "card data");
    ASSERT_EQ(devsim({ "set", "sd", "off" }).status, 0);
    // Nothing may make a plain "\SD Card" while the card is out, or the card could not come back.
    auto pushed = devsim({ "push", scratch("data.bin").string(), "\\SD Card\\data.bin" });
    // The push makes missing folders elsewhere, so the card's folder needs a rule of its own: the
    // push fails and creates nothing.
    EXPECT_EQ(pushed.status, 1);
    EXPECT_FALSE(std::filesystem::exists(m_device / "fs/SD Card"));
    ASSERT_EQ(devsim({ "set", "sd", "on" }).status, 0);
    EXPECT_EQ(devsim({ "push", scratch("data.bin").string(), "\\SD Card\\data.bin" }).status, 0);
}

TEST_F(Devsim, RegistryImportStopsAtTheFirstLineThatCannotBeOne)
{
    // 64 MiB of NUL bytes: refused at once, on the first line, without reading the rest.
    {
        // Written in blocks of 1 MiB; the scope closes the stream, so the file is complete before
        // the import opens it.
        std::ofstream nul(scratch("nul.reg"), std::ios::binary);
        std::string block(1024 * 1024, '\0');
        for (int i = 0; i < 64; ++i)
            nul << block;
    }
    auto nul = devsim({ "reg", "import", scratch("nul.reg").string() });
    EXPECT_EQ(nul.status, 1);
    EXPECT_TRUE(one_line_error(nul));
    EXPECT_NE(nul.err.find("line 1: a NUL byte"), std::string::npos) << nul.err;

    // C0 AE is an overlong form of the full stop, which UTF-8 forbids; a lenient reader would take
    // the two pairs as "..". They stand on the fourth line, after a valid key and value, so the
    // check for HKLM\Ok shows whether anything was applied before the error.
    spit(scratch("overlong.reg"), "REGEDIT4\n[HKLM\\Ok]\n\"v\"=dword:1\n[HKLM\\\xC0\xAE\xC0\xAE]\n");
    auto overlong = devsim({ "reg", "import", scratch("overlong.reg").string() });
    EXPECT_EQ(overlong.status, 1);
    EXPECT_NE(overlong.err.find("line 4: the line is not valid UTF-8"), std::string::npos) << overlong.err;
    EXPECT_NE(devsim({ "reg", "get", "HKLM\\Ok" }).status, 0) << "all or nothing";
}
