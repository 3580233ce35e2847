// Packages assembled in memory, for the programs that make them rather than install them: the tests,
// the fuzz targets and the screen gallery build whole packages with PackageBuilder; fwpkg, which
// streams multi-megabyte sections to a file, fills its header with MakePackageHeader. Both write the
// header one way, so a change of layout is made once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/firmware_package.h"

// A header with the model and version texts cut to their fields (each keeps its NUL when the text
// leaves room for one) and the four words as given.
PackageHeader MakePackageHeader(std::u16string_view model, std::u16string_view version, uint32_t dataLength,
    uint32_t checksum, uint32_t sectionInfo, uint32_t programLength);

// The 8 bytes of a section header.
std::string SectionHeaderBytes(uint32_t size, uint32_t type);

// A whole package: header, updater program, sections. By default the header is what the engine
// accepts (model "TAVRO Q8", data length and checksum over everything behind the header, the count of
// sections added); the setters below damage it on purpose.
class PackageBuilder {
public:
    PackageBuilder& model(std::u16string text) { m_model = std::move(text); return *this; }
    PackageBuilder& version(std::u16string text) { m_version = std::move(text); return *this; }
    PackageBuilder& program(std::string bytes) { m_program = std::move(bytes); return *this; }
    // The section count and acceptance bits; by default the count of sections added, bits 0.
    PackageBuilder& section_info(uint32_t value) { m_section_info = value; return *this; }
    // A declared program length other than the program's own.
    PackageBuilder& program_length(uint32_t value) { m_program_length = value; return *this; }
    PackageBuilder& checksum_delta(uint32_t delta) { m_checksum_delta = delta; return *this; }
    PackageBuilder& data_length_delta(int64_t delta) { m_data_length_delta = delta; return *this; }

    // A section whose declared size is its content's length.
    PackageBuilder& section(uint32_t type, const std::string& content);
    // A header with any declared size, followed by exactly `bytes`.
    PackageBuilder& raw_section(uint32_t size, uint32_t type, const std::string& bytes = {});
    // A system image, padded with zeros to whole blocks as packages carry it.
    PackageBuilder& system_image(const std::string& image);
    // Bytes behind the program and the sections so far, as they are (not counted as a section).
    PackageBuilder& bytes(const std::string& raw);

    std::string build() const;

private:
    std::u16string m_model { u"TAVRO Q8" };
    std::u16string m_version { u"1.0.0" };
    std::string m_program { "updater-program" };
    std::string m_sections;
    uint32_t m_count { 0 };
    std::optional<uint32_t> m_section_info;
    std::optional<uint32_t> m_program_length;
    uint32_t m_checksum_delta { 0 };
    int64_t m_data_length_delta { 0 };
};
