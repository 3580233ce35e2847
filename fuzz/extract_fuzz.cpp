// Fuzz target: the launcher's reading of a package (ExtractUpdater). The input is the package file
// as it is, header included, after one leading byte that picks the model text the launcher looks
// for ("TAVRO Q8", "TAVRO Q8S", "TAVRO K7", or a ten-character text that can never fit the field).
// After each input: the result is one of the documented codes; on success the program written holds
// exactly the programLength bytes behind the header, on failure no program file is left; nothing
// outside the device's file system changed.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/firmware_package.h"
#include "fuzz_device.h"
#include "host/device.h"
#include "launcher/extract_updater.h"

namespace {

const WCHAR k_package[] = u"\\NAND\\TAVRO_Q8_FW.bin";
const WCHAR k_program[] = u"\\Program Files\\TavroApp\\fwupgrader.exe";
const WCHAR* const k_models[] = { u"TAVRO Q8", u"TAVRO Q8S", u"TAVRO K7", u"TAVRO Q8XX" };

std::string program_file()
{
    std::ifstream in(host::fs_dir() / "Program Files/TavroApp/fwupgrader.exe", std::ios::binary);
    if (!in)
        return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzdev::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzdev::initialize();
    fuzzdev::reset();
    if (size == 0)
        return 0;
    const WCHAR* model = k_models[data[0] % 4];
    fuzzdev::write_device_file("\\NAND\\TAVRO_Q8_FW.bin", data + 1, size - 1);
    CreateDirectoryW(u"\\Program Files", NULL);
    CreateDirectoryW(u"\\Program Files\\TavroApp", NULL);
    DeleteFileW(k_program);

    int result = ExtractUpdater(k_package, k_program, model);
    if (result < EXTRACT_MISSING_ARGUMENT || result > EXTRACT_OK)
        abort();
    std::string written = program_file();
    if (result == EXTRACT_OK) {
        PackageHeader header;
        if (size - 1 < sizeof(header))
            abort();
        memcpy(&header, data + 1, sizeof(header));
        if (written != std::string(reinterpret_cast<const char*>(data + 1 + sizeof(header)), header.programLength))
            abort();
    } else if (written != "(none)") {
        abort();
    }
    fuzzdev::check_confinement();
    return 0;
}
