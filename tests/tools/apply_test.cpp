// devsim apply end to end: a fresh device from `devsim init`, a package from `fwpkg create` pushed onto
// it, the engine run by `devsim apply`, and then what a person would check on the device: the NAND
// pages and boot area the driver programmed, the files unpacked and deleted, the configuration key and
// the package gone; and the codes the engine shows when fault points make its calls fail.
#include <signal.h>

#include "tool_runner.h"

using namespace tools_test;

namespace {

const std::string k_package = "\\NAND\\TAVRO_Q8_FW.bin";
// Its idProduct value decides which model a package must name, and it must survive the update that
// deletes the configuration key.
const std::string k_usb_key = "HKLM\\Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class";

// Gives repeatable bytes that look random: the same size and seed yield the same string, so a test
// can compare without stored files. Seed 1 starts x at 1013904226 (2654435761 * 2, wrapped to 32
// bits). Bits 16 to 23 are taken because the low bits of such a generator repeat after short
// cycles.
std::string pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    uint32_t x = 2654435761u * uint32_t(seed + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        bytes[i] = char(x >> 16);
    }
    return bytes;
}

struct JournalLine {
    std::string code;
    uint32_t page;
    uint32_t count;
    uint32_t bytes;
    std::string result;
};

// SetUp builds the inputs and a full package for the test; new_device then makes a device and
// points m_device at it. devsim, journal and exists act on the device made last, so a test that
// loops over cases calls new_device for each one that must start unspoiled.
class Apply : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // Different seeds keep the sections distinct, so one written in another's place would show
        // up in the comparisons.
        m_bootloader = pattern(3000, 1);
        m_system_image = pattern(10000, 2); // three blocks, the last one padded
        spit(scratch("upd"), pattern(1500, 3));
        spit(scratch("eboot.nb0"), m_bootloader);
        spit(scratch("nk.bin"), m_system_image);
        // The list holds device paths, one per CRLF-ended line; new_device puts both files on the
        // device so that their absence afterwards means something.
        spit(scratch("delete.txt"), "\\Windows\\old.dll\r\n\\NAND\\gone.txt\r\n");
        // Unpacked from memory (copied archive) and in place from the package (the last section).
        spit(scratch("copy/Program Files/TavroApp/TR_PROGRAMVER.dat"), "2.0.0 (2024-05-01)\r\n");
        spit(scratch("copy/Program Files/TavroApp/data/level.bin"), pattern(40000, 4));
        spit(scratch("app/Windows/player.exe"), pattern(70000, 5));
        spit(scratch("app/Music/readme.txt"), "no music yet\n");
        ASSERT_EQ(zip("copy", "copy.zip", "'Program Files'"), 0);
        ASSERT_EQ(zip("app", "app.zip", "Windows Music"), 0);
        ASSERT_EQ(make_package("pkg.bin", {}), 0);
    }

    // Packs from inside the folder so that archive entries start at its contents, and writes to
    // ../ so that the archive lands beside the folder and not in itself. The argument what goes to
    // the shell as it is: a name with a space needs its own quotes, as 'Program Files' has.
    // Returns 0 on success.
    int zip(const std::string& folder, const std::string& out, const std::string& what)
    {
        return std::system(("cd '" + scratch(folder).string() + "' && zip -qr ../" + out + " " + what).c_str());
    }

    // The full package, or one with other leading options (model, acceptance bits).
    int make_package(const std::string& out, const std::vector<std::string>& options)
    {
        std::vector<std::string> args = { "create", "-o", scratch(out).string(), "--version", "2.0.0", "--updater",
            scratch("upd").string() };
        bool has_model = false;
        // A caller's own --model replaces the default; adding both would name two models in one
        // command.
        for (auto& option : options)
            has_model = has_model || option == "--model";
        if (!has_model)
            args.insert(args.end(), { "--model", "TAVRO Q8" });
        args.insert(args.end(), options.begin(), options.end());
        // The section order matters to the tests: the boot loader stands before the system image,
        // which is the order the journal is expected to show, and --archive comes last.
        args.insert(args.end(), { "--delete-list", scratch("delete.txt").string(), "--bootloader",
                                    scratch("eboot.nb0").string(), "--system-image", scratch("nk.bin").string(),
                                    "--archive-copy", scratch("copy.zip").string(), "--archive",
                                    scratch("app.zip").string() });
        auto made = run("fwpkg", args);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.status;
    }

    // A fresh device in its own folder, holding the package, the files the list deletes and a
    // configuration key.
    void new_device(const std::string& name, const std::string& package = "pkg.bin")
    {
        m_device = scratch(name);
        auto made = run("devsim", { "init", m_device.string() });
        ASSERT_EQ(made.status, 0) << made.err;
        spit(m_device / "fs/Windows/old.dll", "old");
        spit(m_device / "fs/NAND/gone.txt", "gone");
        ASSERT_EQ(devsim({ "push", scratch(package).string(), k_package }).status, 0);
        ASSERT_EQ(devsim({ "reg", "set", "HKLM\\TAVRO\\CONFIG", "Installed", "dword", "1" }).status, 0);
    }

    ToolResult devsim(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "-C", m_device.string() });
        return run("devsim", args);
    }

    std::vector<JournalLine> journal()
    {
        std::vector<JournalLine> out;
        for (auto& line : lines_of(slurp(m_device / "hw/dsk1.journal"))) {
            JournalLine entry {};
            char code[16] = {};
            char result[32] = {};
            // The widths leave room for the NUL in the 16 and 32 byte buffers. Five conversions
            // mean a whole line; others are skipped, so a test that relies on the journal must
            // check the number of entries.
            if (sscanf(line.c_str(), "code=%15s page=%u count=%u bytes=%u %31s", code, &entry.page, &entry.count,
                    &entry.bytes, result)
                == 5) {
                entry.code = code;
                entry.result = result;
                out.push_back(entry);
            }
        }
        return out;
    }

    // Relative to the device root and not to its file system: device files need the fs/ prefix,
    // hardware files hw/.
    bool exists(const std::string& relative) { return std::filesystem::exists(m_device / relative); }

    std::string m_bootloader;
    std::string m_system_image;
    std::filesystem::path m_device;
};

std::vector<int> progress_of(const std::vector<std::string>& lines)
{
    std::vector<int> values;
    for (auto& line : lines) {
        if (line.rfind("progress ", 0) == 0)
            values.push_back(std::stoi(line.substr(9)));
    }
    return values;
}

// Returns whatever is not progress, in order, and so also the closing "done": an update without
// errors gives just that one line.
std::vector<std::string> errors_of(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (auto& line : lines) {
        if (line.rfind("progress ", 0) != 0)
            out.push_back(line);
    }
    return out;
}

} // namespace

TEST_F(Apply, InstallsEverySectionAndCleansUp)
{
    new_device("dev");
    auto applied = devsim({ "apply", k_package });
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    auto lines = lines_of(applied.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done");
    EXPECT_EQ(errors_of(lines), std::vector<std::string> { "done" }) << applied.out;
    auto progress = progress_of(lines);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_LE(progress.front(), 5) << "the checksum comes first";
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1], progress[i]) << "progress " << i << " of " << applied.out;

    // The system image: one page write per 4096-byte block, at pages 8, 16, 24; the boot loader once.
    auto lines_of_journal = journal();
    // One boot loader entry plus three for the image. It is an ASSERT because the lines below
    // index all four.
    ASSERT_EQ(lines_of_journal.size(), 4u) << slurp(m_device / "hw/dsk1.journal");
    EXPECT_EQ(lines_of_journal[0].code, "0x0022280C");
    EXPECT_EQ(lines_of_journal[0].bytes, m_bootloader.size());
    for (uint32_t i = 0; i < 3; ++i) {
        auto& line = lines_of_journal[1 + i];
        EXPECT_EQ(line.code, "0x00222804");
        EXPECT_EQ(line.page, 8 + 8 * i);
        EXPECT_EQ(line.count, 8u);
        EXPECT_EQ(line.result, "ok");
    }
    std::string nand = slurp(m_device / "hw/nand.img");
    // That is 4096 + 12288 = 16384 bytes, checked first because substr throws when its start lies
    // past the end.
    ASSERT_GE(nand.size(), 8u * 512 + 3 * 4096);
    // 10000 bytes fill two blocks and 1808 bytes of the third, so 2288 zeros complete it.
    std::string padded = m_system_image + std::string(3 * 4096 - m_system_image.size(), '\0');
    EXPECT_TRUE(nand.substr(8 * 512, padded.size()) == padded) << "the image from page 8 on";
    EXPECT_EQ(nand.substr(0, 8 * 512), std::string(8 * 512, '\0')) << "the first eight pages are never written";
    EXPECT_TRUE(slurp(m_device / "hw/boot.img") == m_bootloader);

    // Both archives unpacked, the listed files deleted, nothing staged left behind.
    for (auto* file : { "Program Files/TavroApp/TR_PROGRAMVER.dat", "Program Files/TavroApp/data/level.bin" })
        EXPECT_TRUE(slurp(m_device / "fs" / file) == slurp(scratch("copy") / file)) << file;
    for (auto* file : { "Windows/player.exe", "Music/readme.txt" })
        EXPECT_TRUE(slurp(m_device / "fs" / file) == slurp(scratch("app") / file)) << file;
    EXPECT_FALSE(exists("fs/Windows/old.dll"));
    EXPECT_FALSE(exists("fs/NAND/gone.txt"));
    EXPECT_FALSE(exists("fs/NAND/EBOOT.rom"));
    EXPECT_FALSE(exists("fs/NAND/TEMP12345678.zip"));

    EXPECT_FALSE(exists("fs/NAND/TAVRO_Q8_FW.bin")) << "the package is deleted after success";
    // reg get fails on a key that is gone, so any nonzero status counts; the next check shows that
    // the command itself still works and the deletion went no further.
    EXPECT_NE(devsim({ "reg", "get", "HKLM\\TAVRO\\CONFIG" }).status, 0) << "the configuration key is deleted";
    EXPECT_EQ(devsim({ "reg", "get", k_usb_key, "idProduct" }).status, 0) << "the rest of the registry stays";

    // The engine's own debug lines land in the device's log.
    EXPECT_NE(slurp(m_device / "log/debug.log").find("CFirmware::Firm_Start()"), std::string::npos);
}

TEST_F(Apply, NandCompareFindsTheImagesAndWhereTheyDiffer)
{
    new_device("dev");
    spit(scratch("nk-changed.bin"), std::string(m_system_image).replace(5000, 1, 1, char(m_system_image[5000] ^ 1)));
    std::string padded = m_system_image + std::string(3 * 4096 - m_system_image.size(), '\0');
    spit(scratch("nk-longer.bin"), padded + "x");
    spit(scratch("eboot-short.bin"), m_bootloader.substr(0, 2999));
    spit(scratch("eboot-longer.bin"), m_bootloader + "x");
    auto path = [this](const char* name) { return scratch(name).string(); };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    // Run on the fresh device: a medium that was not programmed counts as a difference (status 1),
    // not as a wrong command (2).
    const Case before[] = {
        { { "compare", path("nk.bin") }, 1, "differs: no page of the medium has been programmed" },
        { { "compare", "--boot", path("eboot.nb0") }, 1, "differs: the boot area has never been programmed" },
    };
    // Pages are 512 bytes and the image starts at page 8: 10000 bytes touch 20 pages, 8 to 27.
    // Byte 5000 lies in page index 9 of the image (bytes 4608 to 5119), hence 8 + 9 = 17. With
    // --page 16 the image's start is held against its own second block, so byte 0 already differs.
    // Three blocks of eight pages from page 8 on end at 32.
    const Case after[] = {
        { { "compare", path("nk.bin") }, 0, "equal: 10000 bytes at pages 8-27" },
        { { "compare", "--boot", path("eboot.nb0") }, 0, "equal: 3000 bytes in the boot area" },
        // Byte 5000 lies in the tenth page of the image.
        { { "compare", path("nk-changed.bin") }, 1, "differs: first at page 17 (byte 5000 of " + path("nk-changed.bin") + ")" },
        { { "compare", path("nk.bin"), "--page", "16" }, 1, "differs: first at page 16 (byte 0 of " + path("nk.bin") + ")" },
        // Three blocks were programmed, up to page 31.
        { { "compare", path("nk-longer.bin") }, 1, "differs: the medium ends at page 32, inside the image (byte 12288 of 12289)" },
        { { "compare", "--boot", path("eboot-short.bin") }, 1,
            "differs: the boot area holds 3000 bytes, " + path("eboot-short.bin") + " 2999" },
        { { "compare", "--boot", path("eboot-longer.bin") }, 1, "differs: first at byte 3000 of " + path("eboot-longer.bin") },
    };
    auto check = [this](const Case& one) {
        std::vector<std::string> args = { "nand" };
        args.insert(args.end(), one.args.begin(), one.args.end());
        auto result = devsim(args);
        EXPECT_EQ(result.status, one.status) << one.args.back() << ": " << result.err;
        EXPECT_EQ(lines_of(result.out), std::vector<std::string> { one.line });
    };
    for (auto& one : before)
        check(one);
    ASSERT_EQ(devsim({ "apply", k_package }).status, 0);
    for (auto& one : after)
        check(one);
    // Wrong command lines: no subcommand, no image, --boot together with --page, and a page that
    // is not a number. They end with 2, apart from the 1 of a comparison that found a difference.
    for (auto args : std::vector<std::vector<std::string>> { { "nand" }, { "nand", "compare" },
             { "nand", "compare", "--boot", path("eboot.nb0"), "--page", "8" }, { "nand", "compare", "x", "--page", "eight" } })
        EXPECT_EQ(devsim(args).status, 2) << args.back();
}

TEST_F(Apply, ShowsTheCodesOfFailingCalls)
{
    // The doubled backslash makes a literal backslash and n, not a line break: the output keeps
    // each message on one line, and lines_of would split it otherwise.
    const std::string retry = "error 3 Firmware upgrade failed.\\nWill restart upgrade process.";
    const std::string failed = "error 2 Firmware upgrade failed.\\nIf the system is not booted, contact repair center near you.";
    struct Case {
        std::vector<std::string> fault;
        std::vector<std::string> shown; // every line but progress
        int status;
        // Whether the package is still there afterwards, which does not follow from the status:
        // the failed deletion ends with 0 and leaves it.
        bool package_stays;
    };
    // A point without options fails one call here, so the retry passes; --count 0 keeps it
    // failing. A package whose checksum read fails ends with error 2 and gets no restart notice.
    const Case cases[] = {
        // Once: the code, the restart notice, then the second pass succeeds.
        { { "open:DSK1:" }, { "error 1 Firmware upgrade failed\\n(SPL-0006)", retry, "done" }, 0, false },
        { { "write:\\NAND\\EBOOT.rom" }, { "error 1 Memory is not enough for firmware upgrade.", retry, "done" }, 0, false },
        // Every time: the code twice, then the final failure; the package stays for another try.
        { { "ioctl:DSK1:0x00222804", "--count", "0" },
            { "error 1 Firmware upgrade failed\\n(KER-0005)", retry, "error 1 Firmware upgrade failed\\n(KER-0005)", failed },
            1, true },
        // The header read is the package's first read; the checksum's first block is the second.
        { { "read:" + k_package, "--nth", "2" },
            { "error 1 Cannot find firmware file.\\n0002",
                "error 2 Firmware file is damaged. \\nPlease download again from www.tavro-systems.com. " },
            1, true },
        // The package cannot be deleted after success: a notice, and the update still completes.
        { { "delete:" + k_package }, { "error 1 Firmware files are not deleted. \\n Please delete firmware files.", "done" },
            0, true },
    };
    int index = 0;
    for (auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index) + ": " + c.fault[0]);
        // A device of its own for each case: armed faults, a deleted package or programmed pages
        // would change what the next one shows.
        new_device("dev" + std::to_string(index++));
        std::vector<std::string> add = { "fault", "add" };
        add.insert(add.end(), c.fault.begin(), c.fault.end());
        auto armed = devsim(add);
        ASSERT_EQ(armed.status, 0) << armed.err;

        auto applied = devsim({ "apply", k_package });
        EXPECT_EQ(applied.status, c.status) << applied.out << applied.err;
        auto lines = lines_of(applied.out);
        EXPECT_EQ(errors_of(lines), c.shown) << applied.out;
        EXPECT_EQ(exists("fs/NAND/TAVRO_Q8_FW.bin"), c.package_stays);
        // A failed update may stop at any percentage, so the last value is checked on success
        // alone.
        if (c.status == 0) {
            EXPECT_EQ(progress_of(lines).back(), 100);
        }
    }
}

TEST_F(Apply, RefusesPackagesBeforeTheWorkerStarts)
{
    // This package and the next are complete and differ from pkg.bin in one leading option, so the
    // refusal can be put down to that option.
    ASSERT_EQ(make_package("k7.bin", { "--model", "TAVRO K7" }), 0);
    ASSERT_EQ(make_package("bits.bin", { "--accept", "0x200" }), 0);
    spit(scratch("short.bin"), std::string(76, '\0'));
    struct Case {
        std::string package;                    // pushed as the package; empty: no package at all
        std::vector<std::vector<std::string>> setup; // devsim commands before apply
        std::string line;
    };
    // A wrong model and the acceptance bits share refusal 4. The last case is the first one again
    // with just the language changed, so the number stays and the text differs.
    const Case cases[] = {
        { "k7.bin", {}, "refused 4 Incorrect firmware." },
        { "bits.bin", {}, "refused 4 Incorrect firmware." },
        { "short.bin", {}, "refused 8 Firmware file is damaged. \\nPlease download again from www.tavro-systems.com. " },
        { "", {}, "refused 5 Cannot open the firmware file." },
        // The product identifier chooses the model the package must name.
        { "pkg.bin", { { "reg", "set", k_usb_key, "idProduct", "dword", "0x2207" } }, "refused 4 Incorrect firmware." },
        { "pkg.bin", { { "reg", "delete", k_usb_key, "idProduct" } },
            "refused 15 This application is for TAVRO products only." },
        // The texts are the device's default language's.
        { "k7.bin", { { "set", "lang", "0x0407" } }, "refused 4 Fehlerhafte Firmware." },
    };
    int index = 0;
    for (auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // new_device needs a file to push, so the case without a package pushes pkg.bin and takes
        // it away again below.
        new_device("dev" + std::to_string(index++), c.package.empty() ? "pkg.bin" : c.package);
        if (c.package.empty()) {
            std::filesystem::remove(m_device / "fs/NAND/TAVRO_Q8_FW.bin");
        }
        for (auto& command : c.setup)
            ASSERT_EQ(devsim(command).status, 0) << command[0];

        auto applied = devsim({ "apply", k_package });
        EXPECT_EQ(applied.status, 2) << applied.err;
        EXPECT_EQ(lines_of(applied.out), std::vector<std::string> { c.line });
        // Nothing of the package was carried out.
        EXPECT_FALSE(exists("hw/dsk1.journal"));
        EXPECT_TRUE(exists("fs/Windows/old.dll"));
        EXPECT_EQ(devsim({ "reg", "get", "HKLM\\TAVRO\\CONFIG" }).status, 0);
    }
}

// A missing path and a surplus one both end with 2; the package still being there shows that the
// second call did not apply its valid first path.
TEST_F(Apply, TakesExactlyOnePath)
{
    new_device("dev");
    EXPECT_EQ(devsim({ "apply" }).status, 2);
    EXPECT_EQ(devsim({ "apply", k_package, "extra" }).status, 2);
    EXPECT_TRUE(exists("fs/NAND/TAVRO_Q8_FW.bin"));
}

TEST_F(Apply, UnreadableFirstSectionHeaderFailsAndKeepsThePackage)
{
    // Reads of the package after arming: the header (Initialize), the checksum, the first section header.
    new_device("dev");
    ASSERT_EQ(devsim({ "fault", "add", "read:" + k_package, "--nth", "3" }).status, 0);
    auto applied = devsim({ "apply", k_package });
    EXPECT_EQ(applied.status, 1) << applied.err;
    auto lines = lines_of(applied.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "error 2 Firmware upgrade failed.\\nPlease try again.");
    EXPECT_TRUE(exists("fs/NAND/TAVRO_Q8_FW.bin"));
    // A key and an old.dll that remain, and a journal that was not made, show that the failure
    // came before any section had an effect.
    EXPECT_EQ(devsim({ "reg", "get", "HKLM\\TAVRO\\CONFIG" }).status, 0);
    EXPECT_TRUE(exists("fs/Windows/old.dll"));
    EXPECT_FALSE(exists("hw/dsk1.journal"));
}

namespace {

// The device test program (tests/programs), which can hold a named event or a file for us.
std::filesystem::path test_program() { return bin_dir().parent_path() / "tests/programs/device_test_program"; }

} // namespace

TEST_F(Apply, OneUpdateAtATime)
{
    new_device("dev");
    ASSERT_EQ(devsim({ "push", test_program().string(), "\\Windows\\holder.exe" }).status, 0);
    // Another program of the device holds what an update in progress holds, until it is killed: the
    // engine's mark of a running update, or the package itself.
    struct Holder {
        std::string id;
        int pid { -1 };
    };
    auto hold = [&](const std::string& command_line) {
        Holder holder;
        auto started = devsim({ "start", "\\Windows\\holder.exe", command_line });
        EXPECT_EQ(started.status, 0) << started.err;
        holder.id = lines_of(started.out).empty() ? "" : lines_of(started.out)[0];
        // Waits up to about ten seconds (500 times 20 ms) for the holder's "holding" line. Without
        // it apply could run before the event or file is held and go through.
        for (int i = 0; i < 500 && slurp(m_device / "log/debug.log").find("holding") == std::string::npos; ++i)
            usleep(20000);
        auto running = lines_of(devsim({ "ps" }).out);
        EXPECT_EQ(running.size(), 1u);
        if (!running.empty())
            holder.pid = std::stoi(running[0].substr(running[0].find('\t') + 1));
        return holder;
    };
    struct Case {
        const char* holds;
        const char* line;
    };
    const Case cases[] = {
        { "hold-event TAVRO_FIRMWARE_UPDATE", "busy an update is in progress on this device" },
        { "hold-file \\NAND\\TAVRO_Q8_FW.bin", "busy the package is in use by another program (an update may be in progress)" },
    };
    for (auto& c : cases) {
        // An old "holding" line from the case before would end the wait in hold too early.
        std::filesystem::remove(m_device / "log/debug.log");
        auto holder = hold(c.holds);
        // Must stay ahead of kill: the pid is -1 when no process was found, and kill(-1, SIGKILL)
        // would hit every process this user may signal.
        ASSERT_GT(holder.pid, 0) << c.holds;
        auto refused = devsim({ "apply", k_package });
        EXPECT_EQ(refused.status, 2) << c.holds << ": " << refused.err;
        EXPECT_EQ(lines_of(refused.out), std::vector<std::string> { c.line }) << c.holds;
        EXPECT_FALSE(exists("hw/dsk1.journal")) << c.holds;
        EXPECT_TRUE(exists("fs/Windows/old.dll")) << c.holds;
        // A holder that dies, however it dies, lets go.
        kill(holder.pid, SIGKILL);
        // 128 + 9 is 137. Waiting here also makes sure the holder is gone before the next case
        // counts processes or the final apply runs.
        EXPECT_EQ(devsim({ "wait", holder.id, "--timeout", "30" }).status, 128 + SIGKILL) << c.holds;
    }
    // The same device and package now update normally: the refusals left nothing behind that
    // blocks a later run.
    auto applied = devsim({ "apply", k_package });
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(lines_of(applied.out).back(), "done");
}
