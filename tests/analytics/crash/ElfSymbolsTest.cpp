// The ELF symbol reader against nm, build ids against readelf, and the
// loader's image list.
#include "analytics/crash/ElfSymbols.h"
#include "ReportSupport.h"
#include "device/LoadedImages.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace tov;
using namespace tov::testing;

namespace {

// Looks up symbols by linked address, meaning the run-time address less the image's slide, and
// compares the answers with what nm prints for the same file. The test's own executable and libc
// are the inputs, so the functions defined here must keep symbols of their own, hence noinline.
// OpenTable opens a file and its table together, and its find passes a Found through the reader's
// callback to bring the result back. The build id tests check the executable's id against readelf
// and the note parser against hand-built blocks. The last test writes damaged headers to a
// temporary directory and expects a particular error for each.
__attribute__((noinline)) int probeFunction(int x)
{
    return x * 3 + 1;
}

namespace a_namespace_whose_name_is_long_enough_that_the_mangled_symbol_of_the_function_inside_it_is_cut {
namespace and_a_second_namespace_with_a_name_just_as_long_to_pass_two_hundred_and_fifty_five_characters {
namespace and_a_third_one_to_be_sure {
// The mangled name comes to 257 characters, two over the 255 the reader keeps. Taking three
// letters out of any of these names would leave nothing to cut, and the length check in
// NamesLongerThan255CharactersAreCut would fail.
__attribute__((noinline)) int longNamedFunction(int x)
{
    return x + 7;
}
} // namespace and_a_third_one_to_be_sure
} // namespace and_a_second_namespace_with_a_name_just_as_long_to_pass_two_hundred_and_fifty_five_characters
} // namespace a_namespace_whose_name_is_long_enough_that_the_mangled_symbol_of_the_function_inside_it_is_cut

// What one lookup reported. The called flag tells a lookup that found nothing from one that found
// a symbol whose value is 0.
struct Found {
    bool called = false;
    std::uint64_t value = 0;
    std::string name;
};

void remember(std::uint64_t value, const char* name, void* context)
{
    // The context has to be the Found that find passes along; nothing here checks its type.
    auto* found = static_cast<Found*>(context);
    found->called = true;
    found->value = value;
    // Assigning to a std::string copies the characters, so the test doesn't depend on how long the
    // reader's own buffer lives.
    found->name = name;
}

// A file and its symbol table for the length of a test. The descriptor stays open until the object
// goes, so lookups can still read through it.
struct OpenTable {
    explicit OpenTable(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        // The outcome is kept, not asserted, because the tests of refused files expect an error
        // here.
        result = crashlog_elf_symtab_open(&table, fd);
    }
    ~OpenTable() { ::close(fd); }
    // Takes an address as linked, so callers subtract the slide first. When the callback never
    // runs, the Found comes back with its defaults.
    Found find(std::uint64_t address) const
    {
        Found found;
        lastError = crashlog_elf_symtab_find(&table, address, remember, &found);
        return found;
    }

    int fd;
    crashlog_elf_symtab table{};
    crashlog_error result;
    // Mutable because find is const; it holds the outcome of the latest lookup only.
    mutable crashlog_error lastError = CRASHLOG_ESUCCESS;
};

// Matches the end of the path, since the directory of a library differs between systems. The
// result points into the vector, so callers keep the vector in a local for as long as they use it.
const device::LoadedImage* imageNamed(const std::vector<device::LoadedImage>& images, std::string_view suffix)
{
    for (const auto& image : images)
        if (image.path.ends_with(suffix))
            return &image;
    return nullptr;
}

// nm's value of a symbol of a file (as linked), 0 when it does not list it.
std::uint64_t nmValue(const std::string& path, const std::string& name, bool dynamic)
{
    // A failed command becomes empty text and so ends as 0, just like a symbol that isn't listed;
    // callers check for 0 where that matters.
    const std::string listing =
        runCommand(std::string("nm ") + (dynamic ? "-D " : "") + "--defined-only '" + path + "'", "").value_or("");
    std::istringstream lines(listing);
    std::string value, type, symbol;
    // Reading three words per line works because --defined-only drops undefined symbols, whose
    // lines have no value and would shift the words. The "@" comparison accepts dynamic names with
    // a version attached, such as getpid@@ and what follows.
    while (lines >> value >> type >> symbol)
        if (symbol == name || symbol.starts_with(name + "@"))
            return std::stoull(value, nullptr, 16);
    return 0;
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& bytes)
{
    const auto path = dir.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the caller opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

} // namespace

TEST(LoadedImagesTest, TheExecutableComesFirstWithItsPathSpanAndBuildId)
{
    const auto images = device::loadedImages();
    ASSERT_GT(images.size(), 2u);
    const device::LoadedImage& exe = images.front();
    char link[4096] = {};
    // readlink doesn't terminate its result; the zeroed buffer and the byte held back do.
    ASSERT_GT(::readlink("/proc/self/exe", link, sizeof link - 1), 0);
    EXPECT_EQ(exe.path, link);
    const auto probe = reinterpret_cast<std::uintptr_t>(&probeFunction);
    EXPECT_LE(exe.base, probe);
    EXPECT_LT(probe, exe.base + exe.size);
    const std::string notes = runCommand("readelf -n '" + exe.path + "'", "").value_or("");
    std::string hex;
    for (std::uint8_t byte : exe.buildId) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    // With an empty id the search below would look for "Build ID: " alone and match any id readelf
    // printed.
    ASSERT_FALSE(hex.empty());
    EXPECT_NE(notes.find("Build ID: " + hex), std::string::npos) << notes;
    EXPECT_NE(imageNamed(images, "libc.so.6"), nullptr);
}

TEST(BuildIdNotesTest, TheGnuNoteIsFoundAmongOthersAndBadBlocksGiveNothing)
{
    // Builds one note: three 32-bit words (name size, description size, type), the name, then the
    // description. The sizes in the header are those before padding.
    auto note = [](std::uint32_t type, std::string name, std::string desc, std::size_t align) {
        std::string out(12, '\0');
        const std::uint32_t header[3] = {static_cast<std::uint32_t>(name.size()),
                                         static_cast<std::uint32_t>(desc.size()), type};
        std::memcpy(out.data(), header, 12);
        auto pad = [&](std::string s) {
            s.resize((s.size() + align - 1) / align * align, '\0');
            return s;
        };
        // The description starts aligned from the note's start, header included.
        return pad(out + name) + pad(desc);
    };
    // Turns the result into a string, so that an empty one stands for no build id found.
    auto id = [](const std::string& block, std::size_t align) {
        auto span =
            device::findGnuBuildId(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()), align);
        return std::string(span.begin(), span.end());
    };
    const std::string gnu = std::string("GNU") + '\0';
    // The first note takes 12 + 4 + 4 = 20 bytes and the second 12 + 4 + 20 = 36, so the parser
    // must step over 20 bytes to reach the id.
    const std::string block = note(1, gnu, "ABIT", 4) + note(NT_GNU_BUILD_ID, gnu, "0123456789abcdefghij", 4);
    EXPECT_EQ(id(block, 4), "0123456789abcdefghij");
    EXPECT_EQ(id(note(5, gnu, "xyz", 8) + note(NT_GNU_BUILD_ID, gnu, "12345678", 8), 8), "12345678");
    EXPECT_EQ(id(note(5, "GNU property", "xyz", 8) + note(NT_GNU_BUILD_ID, gnu, "0123456789abcdefghij", 8), 8),
              "0123456789abcdefghij")
        << "a name that pads differently";
    EXPECT_EQ(id(note(NT_GNU_BUILD_ID, std::string("GNX") + '\0', "12345678", 4), 4), "");
    EXPECT_EQ(id(block.substr(0, block.size() - 3), 4), "") << "a cut description";
    EXPECT_EQ(id(block, 3), "") << "an alignment notes never have";
    std::string huge = block;
    // Byte 4 is the low byte of the first note's description size, which goes from 4 to 255 and
    // runs past the 56-byte block.
    huge[4] = '\xff';
    EXPECT_EQ(id(huge, 4), "");
}

TEST(ElfSymbolsTest, FindsWhatNmListsInTheFullTable)
{
    const auto images = device::loadedImages();
    const device::LoadedImage& exe = images.front();
    OpenTable table(exe.path);
    ASSERT_EQ(table.result, CRASHLOG_ESUCCESS);
    // Removing the slide undoes the loader's displacement, leaving the number nm prints.
    const std::uint64_t linked = reinterpret_cast<std::uintptr_t>(&probeFunction) - exe.slide;
    const std::uint64_t nm = nmValue(exe.path, "_ZN12_GLOBAL__N_113probeFunctionEi", false);
    ASSERT_NE(nm, 0u);
    EXPECT_EQ(linked, nm);
    // An address past the start must still report the start as the symbol's value, as addresses in
    // a crash seldom fall on a first byte.
    for (std::uint64_t offset : {0, 1, 5}) {
        const Found found = table.find(linked + offset);
        EXPECT_TRUE(found.called);
        EXPECT_EQ(found.value, nm);
        EXPECT_EQ(found.name, "_ZN12_GLOBAL__N_113probeFunctionEi");
    }
}

TEST(ElfSymbolsTest, NamesLongerThan255CharactersAreCut)
{
    using namespace a_namespace_whose_name_is_long_enough_that_the_mangled_symbol_of_the_function_inside_it_is_cut::
        and_a_second_namespace_with_a_name_just_as_long_to_pass_two_hundred_and_fifty_five_characters::
            and_a_third_one_to_be_sure;
    const auto images = device::loadedImages();
    OpenTable table(images.front().path);
    const Found found = table.find(reinterpret_cast<std::uintptr_t>(&longNamedFunction) - images.front().slide);
    ASSERT_TRUE(found.called);
    EXPECT_EQ(found.name.size(), 255u);
    // The beginning survives, so it is the end of the name that is dropped.
    EXPECT_TRUE(found.name.starts_with("_ZN12_GLOBAL__N_1"));
}

TEST(ElfSymbolsTest, AFileWithoutAFullTableUsesItsDynamicOne)
{
    const auto images = device::loadedImages();
    const device::LoadedImage* libc = imageNamed(images, "libc.so.6");
    ASSERT_NE(libc, nullptr);
    OpenTable table(libc->path);
    ASSERT_EQ(table.result, CRASHLOG_ESUCCESS);
    void* getpidAddress = ::dlsym(RTLD_DEFAULT, "getpid");
    ASSERT_NE(getpidAddress, nullptr);
    const Found found = table.find(reinterpret_cast<std::uintptr_t>(getpidAddress) - libc->slide);
    ASSERT_TRUE(found.called);
    EXPECT_EQ(found.value, reinterpret_cast<std::uintptr_t>(getpidAddress) - libc->slide);
    // Several symbols may share this address, so nm is asked for the name that was found and not
    // for "getpid".
    EXPECT_EQ(found.value, nmValue(libc->path, found.name, true)) << found.name;
}

TEST(ElfSymbolsTest, AnAddressBelowEverySymbolFindsNothing)
{
    OpenTable table(device::loadedImages().front().path);
    const Found found = table.find(0);
    EXPECT_FALSE(found.called);
    EXPECT_EQ(table.lastError, CRASHLOG_ENOTFOUND);
}

TEST(ElfSymbolsTest, FilesThatAreNotUsableElfAreRefused)
{
    TempDir dir;
    // A zeroed header with a valid 64-bit little-endian identification; each variant below changes
    // just what its case is about.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    const std::string noSections(reinterpret_cast<const char*>(&header), sizeof header);
    Elf64_Ehdr badSize = header;
    // The section table is said to start at byte 64 with entries of 12 bytes, which is not the
    // size of an Elf64_Shdr.
    badSize.e_shoff = sizeof header;
    badSize.e_shnum = 1;
    badSize.e_shentsize = 12;
    Elf64_Ehdr pastEnd = header;
    // One mebibyte into a file of 64 bytes, so the entry size is right but the table can't be
    // read.
    pastEnd.e_shoff = 1 << 20;
    pastEnd.e_shnum = 3;
    pastEnd.e_shentsize = sizeof(Elf64_Shdr);
    Elf64_Ehdr thirtyTwo = header;
    thirtyTwo.e_ident[EI_CLASS] = ELFCLASS32;
    struct Case {
        std::string name;
        std::string bytes;
        crashlog_error expected;
    };
    // Wrong contents give EINVAL, while data that ends too soon gives EINTERNAL. The ELF magic is
    // split into two literals because "\x7fE" would be read as one longer hex escape.
    const Case cases[] = {
        {"text", "not an ELF file at all, but long enough to hold a header of sixty-four bytes", CRASHLOG_EINVAL},
        {"short",
         "\x7f"
         "ELF",
         CRASHLOG_EINTERNAL},
        {"32-bit", std::string(reinterpret_cast<const char*>(&thirtyTwo), sizeof thirtyTwo), CRASHLOG_EINVAL},
        {"no-sections", noSections, CRASHLOG_ENOTFOUND},
        {"entry-size", std::string(reinterpret_cast<const char*>(&badSize), sizeof badSize), CRASHLOG_EINVAL},
        {"past-end", std::string(reinterpret_cast<const char*>(&pastEnd), sizeof pastEnd), CRASHLOG_EINTERNAL},
    };
    StderrCapture errors;
    for (const Case& c : cases) {
        OpenTable table(writeFile(dir, c.name, c.bytes));
        EXPECT_EQ(table.result, c.expected) << c.name;
    }
}
