/*
 * Assembles packages as byte strings. The builder collects section bytes as they are added, and
 * build puts the program in front, sums the result and prefixes a header. Integers are copied from
 * memory as they lie, so the host must be little-endian to produce the package format.
 */
#include "engine/package_builder.h"

#include <algorithm>
#include <cstring>

#include "engine/package_checksum.h"

PackageHeader MakePackageHeader(std::u16string_view model, std::u16string_view version, uint32_t dataLength,
    uint32_t checksum, uint32_t sectionInfo, uint32_t programLength)
{
    // Zeroing first supplies the NULs behind short texts; a model of ten or more characters fills
    // its field and gets none.
    PackageHeader header {};
    std::copy_n(model.begin(), std::min(model.size(), std::size(header.model)), header.model);
    std::copy_n(version.begin(), std::min(version.size(), std::size(header.version)), header.version);
    header.dataLength = dataLength;
    header.checksum = checksum;
    header.sectionInfo = sectionInfo;
    header.programLength = programLength;
    return header;
}

std::string SectionHeaderBytes(uint32_t size, uint32_t type)
{
    SectionHeader header { size, type };
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

PackageBuilder& PackageBuilder::section(uint32_t type, const std::string& content)
{
    return raw_section(static_cast<uint32_t>(content.size()), type, content);
}

PackageBuilder& PackageBuilder::raw_section(uint32_t size, uint32_t type, const std::string& bytes)
{
    // The declared size is not compared with the bytes, which allows deliberately wrong sections.
    m_sections += SectionHeaderBytes(size, type) + bytes;
    ++m_count;
    return *this;
}

PackageBuilder& PackageBuilder::system_image(const std::string& image)
{
    std::string padded = image;
    // Rounds up to whole blocks: 5000 bytes become 8192, 4096 stay 4096, and an empty image stays
    // empty.
    padded.resize((image.size() + SYSTEM_IMAGE_BLOCK - 1) / SYSTEM_IMAGE_BLOCK * SYSTEM_IMAGE_BLOCK, '\0');
    // Declares the unpadded length, so the padding is not part of the section's size.
    return raw_section(static_cast<uint32_t>(image.size()), SECTION_SYSTEM_IMAGE, padded);
}

PackageBuilder& PackageBuilder::bytes(const std::string& raw)
{
    m_sections += raw;
    return *this;
}

std::string PackageBuilder::build() const
{
    // Summed before the header exists, because the checksum covers only what follows it.
    std::string data = m_program + m_sections;
    uint32_t sum = PackageChecksumAdd(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    PackageHeader header = MakePackageHeader(m_model, m_version,
        static_cast<uint32_t>(static_cast<int64_t>(data.size()) + m_data_length_delta), sum + m_checksum_delta,
        m_section_info.value_or(m_count), m_program_length.value_or(static_cast<uint32_t>(m_program.size())));
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + data;
}
