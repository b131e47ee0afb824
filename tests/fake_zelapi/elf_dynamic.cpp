/*
 * Reads the whole file into memory, checks that it is 64-bit ELF, and walks its section headers
 * for the dynamic symbols and the SONAME. Each structure and string is taken through a helper that
 * checks it against the file's size, so a truncated file ends in an exception.
 */
#include "elf_dynamic.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

using File = std::vector<char>;

template <class T>
T readAt(const File &file, std::size_t offset) {
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes and offset
    // 90, 10 are left, and a 16-byte structure throws.
    if (offset > file.size() || file.size() - offset < sizeof(T)) throw std::runtime_error("ELF file cut short");
    T value;
    // Copied, because the offset need not be aligned for T.
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

std::string textAt(const File &file, const Elf64_Shdr &strings, std::size_t offset) {
    if (offset >= strings.sh_size || strings.sh_offset + strings.sh_size > file.size())
        throw std::runtime_error("ELF string out of its table");
    const char *first = file.data() + strings.sh_offset + offset;
    // The search for the NUL stops at the end of the table, even when the last string has none.
    return {first, strnlen(first, strings.sh_size - offset)};
}

}  // namespace

DynamicInfo readDynamicInfo(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, and the header read below then throws.
    const File file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto header = readAt<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");

    std::vector<Elf64_Shdr> sections;
    for (std::size_t i = 0; i < header.e_shnum; ++i)
        sections.push_back(readAt<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize));
    const auto linked = [&sections](const Elf64_Shdr &section) -> const Elf64_Shdr & {
        // For both section types used here, sh_link is the index of the string table that holds
        // their names.
        return sections.at(section.sh_link);
    };

    DynamicInfo info;
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
                const auto symbol = readAt<Elf64_Sym>(file, section.sh_offset + at);
                const unsigned binding = ELF64_ST_BIND(symbol.st_info);
                // An undefined symbol is one the object imports, and local or hidden ones cannot
                // be looked up from outside.
                if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) &&
                    ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT)
                    info.exports.insert(textAt(file, linked(section), symbol.st_name));
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
                const auto item = readAt<Elf64_Dyn>(file, section.sh_offset + at);
                // The value is an offset into the string table. Without this tag soname stays
                // empty.
                if (item.d_tag == DT_SONAME) info.soname = textAt(file, linked(section), item.d_un.d_val);
            }
        }
    }
    return info;
}
