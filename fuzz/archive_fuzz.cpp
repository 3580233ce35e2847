// Fuzz target: archive extraction. The input is a zip archive, unpacked by the engine's
// ExtractArchive into the root of a throwaway device twice: from memory with the tolerant flag (as
// Firm_ApplicationCopy does for a small archive), and read through a device file handle without it
// (as Firm_Application reads the archive in place). Whatever the entry names say, nothing may land
// outside the device's file system.
#include "engine/firmware.h"
#include "engine/zip_archive.h"
#include "fuzz_device.h"

namespace {

void extract(ZipArchive* archive, BOOL tolerant, size_t size)
{
    if (!archive)
        return;
    // The progress of an archive section counts against the package's length and the section's size.
    g_pFirmware->m_Header.dataLength = DWORD(size) + 1;
    g_pFirmware->m_dwSectionSize = DWORD(size);
    g_pFirmware->ExtractArchive(archive, u"", &CFirmware::ExtractProgress, tolerant);
    delete archive;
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
    g_pFirmware = new CFirmware();

    fuzzdev::reset();
    extract(ZipArchive::OpenFromMemory(data, DWORD(size)), TRUE, size);
    fuzzdev::check_confinement();

    fuzzdev::reset();
    fuzzdev::write_device_file("\\NAND\\archive.zip", data, size);
    HANDLE file = CreateFileW(u"\\NAND\\archive.zip", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        extract(ZipArchive::OpenFromHandle(file), FALSE, size);
        CloseHandle(file);
    }
    fuzzdev::check_confinement();

    delete g_pFirmware;
    g_pFirmware = nullptr;
    return 0;
}
