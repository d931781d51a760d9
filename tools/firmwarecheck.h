// What counter-board checks in a firmware file before simavr's ELF reader sees it. That reader
// trusts the file: a section name outside its string table, a section beyond the end of the
// file or a symbol table with entries of no size crash it. Plain C++ over the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <elf.h>

namespace firmwarecheck {

// Larger than any firmware for the chip with all its debugging sections.
constexpr std::size_t kLargestFile = 16 * 1024 * 1024;

namespace detail {

inline std::uint32_t le(const std::vector<unsigned char> &b, std::uint64_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | b[std::size_t(at) + std::size_t(i)];
    return value;
}

struct Section
{
    std::uint32_t name, type, flags, offset, size, link, entsize;
};

inline bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// A string table: in the file as it is (not compressed), and its last byte a NUL, so that every
// name in it ends inside.
inline bool stringTable(const std::vector<unsigned char> &b, const Section &s)
{
    return s.type == SHT_STRTAB && !(s.flags & SHF_COMPRESSED) && s.size > 0 && within(s.offset, s.size, b.size())
        && b[s.offset + s.size - 1] == 0;
}

inline std::string nameAt(const std::vector<unsigned char> &b, const Section &strings, std::uint32_t at)
{
    return std::string(reinterpret_cast<const char *>(b.data() + strings.offset + at));
}

} // namespace detail

// Empty when simavr can read the file safely as an AVR firmware; else what is wrong with it.
inline std::string fault(const std::vector<unsigned char> &b)
{
    using namespace detail;
    const std::uint64_t fileSize = b.size();
    if (fileSize < sizeof(Elf32_Ehdr) || b[EI_MAG0] != ELFMAG0 || b[EI_MAG1] != ELFMAG1 || b[EI_MAG2] != ELFMAG2
        || b[EI_MAG3] != ELFMAG3)
        return "not an ELF file";
    if (b[EI_CLASS] != ELFCLASS32 || b[EI_DATA] != ELFDATA2LSB || le(b, offsetof(Elf32_Ehdr, e_machine), 2) != EM_AVR)
        return "an ELF file for another machine";
    if (b[EI_VERSION] != EV_CURRENT || le(b, offsetof(Elf32_Ehdr, e_version), 4) != EV_CURRENT)
        return "an ELF version that is not the current one";

    const std::uint64_t phoff = le(b, offsetof(Elf32_Ehdr, e_phoff), 4);
    const std::uint64_t phentsize = le(b, offsetof(Elf32_Ehdr, e_phentsize), 2);
    const std::uint64_t phnum = le(b, offsetof(Elf32_Ehdr, e_phnum), 2);
    if (phnum > 0 && (phentsize != sizeof(Elf32_Phdr) || !within(phoff, phnum * phentsize, fileSize)))
        return "its program headers lie beyond the end of the file";

    const std::uint64_t shoff = le(b, offsetof(Elf32_Ehdr, e_shoff), 4);
    const std::uint64_t shentsize = le(b, offsetof(Elf32_Ehdr, e_shentsize), 2);
    const std::uint64_t shnum = le(b, offsetof(Elf32_Ehdr, e_shnum), 2);
    const std::uint64_t shstrndx = le(b, offsetof(Elf32_Ehdr, e_shstrndx), 2);
    if (shnum == 0)
        return "no sections";
    if (shentsize != sizeof(Elf32_Shdr) || !within(shoff, shnum * shentsize, fileSize))
        return "its section headers lie beyond the end of the file";

    std::vector<Section> sections;
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t at = shoff + i * shentsize;
        sections.push_back({le(b, at + offsetof(Elf32_Shdr, sh_name), 4), le(b, at + offsetof(Elf32_Shdr, sh_type), 4),
                            le(b, at + offsetof(Elf32_Shdr, sh_flags), 4),
                            le(b, at + offsetof(Elf32_Shdr, sh_offset), 4), le(b, at + offsetof(Elf32_Shdr, sh_size), 4),
                            le(b, at + offsetof(Elf32_Shdr, sh_link), 4),
                            le(b, at + offsetof(Elf32_Shdr, sh_entsize), 4)});
    }
    if (shstrndx == SHN_UNDEF || shstrndx >= shnum || !stringTable(b, sections[shstrndx]))
        return "no table of section names";
    const Section &names = sections[shstrndx];

    bool text = false;
    for (std::uint64_t i = 1; i < shnum; ++i) {
        const Section &s = sections[i];
        const std::string number = "section " + std::to_string(i);
        if (s.type != SHT_NOBITS && s.type != SHT_NULL && !within(s.offset, s.size, fileSize))
            return number + " lies beyond the end of the file";
        if (s.name >= names.size)
            return number + " has its name outside the table of section names";
        const std::string name = nameAt(b, names, s.name);
        // simavr copies the contents of these, and reads its own .mmcu section, which can
        // name files for it to write; the board sets the chip and its clock itself.
        if (name == ".mmcu")
            return "it carries simavr's .mmcu section, which this board does not take";
        const bool read = name == ".text" || name == ".data" || name == ".eeprom" || name == ".fuse"
            || name == ".lock" || name == ".bss" || s.type == SHT_SYMTAB;
        if (read && (s.flags & SHF_COMPRESSED))
            return number + " (" + name + ") is compressed";
        if ((name == ".text" || name == ".data" || name == ".eeprom" || name == ".fuse" || name == ".lock")
            && s.type != SHT_PROGBITS)
            return number + " (" + name + ") holds no contents in the file";
        if (name == ".bss" && s.type != SHT_NOBITS && s.type != SHT_PROGBITS)
            return number + " (.bss) is neither empty space nor contents";
        text = text || (name == ".text" && s.size > 0);
        if (s.type == SHT_SYMTAB) {
            if (s.entsize != sizeof(Elf32_Sym) || s.size % sizeof(Elf32_Sym) != 0)
                return number + " (symbols) has entries of " + std::to_string(s.entsize) + " bytes";
            if (s.link == SHN_UNDEF || s.link >= shnum || !stringTable(b, sections[s.link]))
                return number + " (symbols) has no table of their names";
            for (std::uint64_t at = s.offset; at < std::uint64_t(s.offset) + s.size; at += sizeof(Elf32_Sym))
                if (le(b, at + offsetof(Elf32_Sym, st_name), 4) >= sections[s.link].size)
                    return number + " (symbols) names a symbol outside the table of their names";
        }
    }
    if (!text)
        return "no program (.text) in it";
    return {};
}

} // namespace firmwarecheck
