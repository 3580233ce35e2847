// Fuzz target: the package walk. The input becomes a package on a throwaway device, and the engine
// runs on it the whole way, as the updater's worker does: Initialize, GetHeader, then Firm_Start
// (checksum, every section step, the retry, the clean-up after success).
//
// Input layout: byte 0 holds flags; bit 0 set means the rest of the input is the package file as it
// is (header included), for the header checks. Otherwise the engine would stop at the checksum for
// almost every input, so the header is made here around the rest:
//     byte 0    bit 1: checksum off by one; bit 7: acceptance bit 31
//     byte 1    the section count (low byte of sectionInfo)
//     byte 2-3  programLength, little-endian
//     byte 4-   everything behind the header: the updater program and the sections
// with model "TAVRO Q8", dataLength the length of that rest and the checksum over it.
#include <cstring>
#include <string>
#include <vector>

#include "engine/firmware.h"
#include "engine/package_builder.h"
#include "engine/package_checksum.h"
#include "fuzz_device.h"

namespace {

const char k_package[] = "\\NAND\\TAVRO_Q8_FW.bin";
const WCHAR k_package_w[] = u"\\NAND\\TAVRO_Q8_FW.bin";

std::vector<uint8_t> make_package(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    if (data[0] & 1)
        return std::vector<uint8_t>(data + 1, data + size);
    if (size < 4)
        return {};
    const uint8_t* body = data + 4;
    size_t length = size - 4;
    uint32_t checksum = PackageChecksumAdd(0, body, length) + ((data[0] & 2) ? 1 : 0);
    uint32_t sectionInfo = data[1] | ((data[0] & 0x80) ? 0x80000000u : 0);
    uint32_t programLength = uint32_t(data[2]) | (uint32_t(data[3]) << 8);
    PackageHeader header = MakePackageHeader(u"TAVRO Q8", u"fuzz", uint32_t(length), checksum, sectionInfo, programLength);
    std::vector<uint8_t> package(PACKAGE_HEADER_SIZE + length);
    memcpy(package.data(), &header, PACKAGE_HEADER_SIZE);
    memcpy(package.data() + PACKAGE_HEADER_SIZE, body, length);
    return package;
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
    auto package = make_package(data, size);
    fuzzdev::write_device_file(k_package, package.data(), package.size());

    g_pFirmware = new CFirmware();
    if (g_pFirmware->Initialize(nullptr, k_package_w) == FW_PACKAGE_READY && g_pFirmware->GetHeader())
        CFirmware::Firm_Start(g_pFirmware);
    delete g_pFirmware;
    g_pFirmware = nullptr;

    fuzzdev::check_confinement();
    return 0;
}
