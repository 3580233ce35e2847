// The firmware package layout: a 76-byte header, the updater program, then the sections, each an
// 8-byte header and its content. Integers are little-endian 32-bit words, header text UTF-16LE.
#pragma once

#include "windows.h"

#pragma pack(push, 1)
struct PackageHeader {
    WCHAR model[10];        // NUL-terminated inside the field, at most 9 characters
    WCHAR version[20];      // NUL-terminated inside the field, at most 19 characters
    DWORD dataLength;       // bytes behind the header
    DWORD checksum;         // byte sum, modulo 2^32, of everything behind the header
    DWORD sectionInfo;      // bits 0-7: section count; bits 8-31: acceptance bits
    DWORD programLength;    // bytes of the updater program right behind the header
};

struct SectionHeader {
    DWORD size;
    DWORD type;
};
#pragma pack(pop)

#define PACKAGE_HEADER_SIZE 76
static_assert(sizeof(PackageHeader) == PACKAGE_HEADER_SIZE, "package header layout");
static_assert(sizeof(SectionHeader) == 8, "section header layout");

enum SectionType : DWORD {
    SECTION_DELETE_LIST = 0,
    SECTION_NONE_1 = 1,
    SECTION_BOOTLOADER = 2,
    SECTION_SYSTEM_IMAGE = 3,
    SECTION_NONE_4 = 4,
    SECTION_NONE_5 = 5,
    SECTION_ARCHIVE_COPY = 6,
    SECTION_ARCHIVE = 7,
    SECTION_END = 8,
};

// Section types above SECTION_END never occur in a package this device can install.
inline bool IsKnownSectionType(DWORD type) { return type <= SECTION_END; }

// System images occupy whole 4096-byte blocks in the package.
#define SYSTEM_IMAGE_BLOCK 4096

inline DWORD SectionCount(const PackageHeader& header) { return header.sectionInfo & 0xFF; }

// Usable when the acceptance bits are 0 or 0x100, or bit 31 is set.
inline bool IsAcceptanceUsable(DWORD sectionInfo)
{
    DWORD bits = sectionInfo & ~0xFFu;
    return bits == 0 || bits == 0x100 || (sectionInfo & 0x80000000u) != 0;
}

// The players that take packages: their USB product identifiers, the model text their packages
// carry and where the launcher finds a package for them. Everything that asks "is this a supported
// device", "which model is it" or "where is its package" reads this list.
struct SupportedProduct {
    DWORD productId;
    LPCWSTR model;
    LPCWSTR packagePath;
};
inline constexpr SupportedProduct g_SupportedProducts[] = {
    { 0x2201, u"TAVRO Q8", u"\\NAND\\TAVRO_Q8_FW.bin" },
    { 0x2203, u"TAVRO Q8", u"\\NAND\\TAVRO_Q8_FW.bin" },
    { 0x2205, u"TAVRO Q8S", u"\\NAND\\TAVRO_Q8S_FW.bin" },
    { 0x2207, u"TAVRO K7", u"\\NAND\\TAVRO_K7_FW.bin" },
};

// The entry of this USB product identifier, or nullptr for an unknown one.
inline const SupportedProduct* FindSupportedProduct(DWORD productId)
{
    for (const SupportedProduct& product : g_SupportedProducts) {
        if (product.productId == productId)
            return &product;
    }
    return nullptr;
}

// The model text that a device with this USB product identifier accepts, or nullptr for an unknown
// identifier. The comparison with a package's model is exact (case and whole string).
inline LPCWSTR ModelForProduct(DWORD productId)
{
    const SupportedProduct* product = FindSupportedProduct(productId);
    return product ? product->model : nullptr;
}

// True when the package's model field holds exactly this model text. The field holds at most nine
// characters and its NUL; the comparison never reads past the field, so a field without a terminator,
// or a model text that cannot fit the field, simply does not match.
inline bool IsModelText(const PackageHeader& header, LPCWSTR model)
{
    for (size_t i = 0; i < sizeof(header.model) / sizeof(header.model[0]); ++i) {
        if (header.model[i] != model[i])
            return false;
        if (model[i] == 0)
            return true;
    }
    return false;
}

// True when the package's model text is the one this product identifier accepts.
inline bool IsModelAccepted(const PackageHeader& header, DWORD productId)
{
    LPCWSTR expected = ModelForProduct(productId);
    return expected && IsModelText(header, expected);
}
