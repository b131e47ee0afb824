// The Windows form of readDynamicInfo: the export directory of a DLL of this
// build, whose own name for the DLL stands where ELF has its SONAME.
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "elf_dynamic.h"

namespace {

using File = std::vector<char>;

// Copies a T out of the file at any offset, aligned or not, and throws if it doesn't fit whole.
template <class T>
T readAt(const File &file, std::size_t offset) {
    // The first test keeps the subtraction from wrapping. In a file of 100 bytes, a DWORD at
    // offset 98 has 2 bytes left and is refused.
    if (offset > file.size() || file.size() - offset < sizeof(T)) throw std::runtime_error("PE file cut short");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// Sections map the image's relative addresses to file offsets.
struct Image {
    // Only a reference: the file's bytes must outlive the Image.
    const File &file;
    std::vector<IMAGE_SECTION_HEADER> sections;

    // For a section at address 0x1000 stored at offset 0x400, address 0x1234 gives 0x634, provided
    // its raw data is longer than 0x234 bytes. Addresses beyond the raw data have no bytes in the
    // file and throw.
    std::size_t offsetOf(DWORD rva) const {
        for (const IMAGE_SECTION_HEADER &s : sections)
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData)
                return s.PointerToRawData + (rva - s.VirtualAddress);
        throw std::runtime_error("PE address outside every section");
    }
    std::string textAt(DWORD rva) const {
        const std::size_t offset = offsetOf(rva);
        // offsetOf trusts the section header, which may point past the end of the file. The length
        // is bounded too, so a text without a NUL ends with the file.
        if (offset >= file.size()) throw std::runtime_error("PE text outside the file");
        return {file.data() + offset, strnlen(file.data() + offset, file.size() - offset)};
    }
};

}  // namespace

DynamicInfo readDynamicInfo(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const File file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that can't be opened reads as empty and fails here as cut short.
    const auto dos = readAt<IMAGE_DOS_HEADER>(file, 0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) throw std::runtime_error(path + " is not a PE file");
    // IMAGE_NT_HEADERS has the 32-bit or the 64-bit layout of this build, hence the check of Magic
    // before its other optional fields are used.
    const auto nt = readAt<IMAGE_NT_HEADERS>(file, static_cast<std::size_t>(dos.e_lfanew));
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
        throw std::runtime_error(path + " is not a PE file of this build");

    Image image{file, {}};
    // The section table follows the optional header, whose length is taken from the file and not
    // from sizeof.
    const std::size_t first = static_cast<std::size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                              nt.FileHeader.SizeOfOptionalHeader;
    for (std::size_t k = 0; k < nt.FileHeader.NumberOfSections; ++k)
        image.sections.push_back(readAt<IMAGE_SECTION_HEADER>(file, first + k * sizeof(IMAGE_SECTION_HEADER)));

    DynamicInfo info;
    const IMAGE_DATA_DIRECTORY &exports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Without an export directory both the name and the exports stay empty, which is no error.
    if (exports.Size == 0) return info;
    const auto directory = readAt<IMAGE_EXPORT_DIRECTORY>(file, image.offsetOf(exports.VirtualAddress));
    info.soname = image.textAt(directory.Name);
    // A table of DWORD addresses, one per name. Functions exported by ordinal alone have no entry
    // in it and so aren't listed.
    const std::size_t names = image.offsetOf(directory.AddressOfNames);
    for (std::size_t k = 0; k < directory.NumberOfNames; ++k)
        info.exports.insert(image.textAt(readAt<DWORD>(file, names + k * sizeof(DWORD))));
    return info;
}
