// The second process of the archive tests: "read FILE" prints the printed form
// of the archive's sample key, "write FILE" writes the sample archive.
#include "../ArchiveSamples.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace tov::fd;

namespace {

// Both outcomes are printed on standard output; the exit status, 0 or 1, tells them apart.
int readArchive(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ErrorOr<Value> root = KeyedUnarchiver::unarchive(bytes, samples::kSampleKey);
    if (!root) {
        std::printf("error %s %ld\n", root.error().domain().c_str(), root.error().code());
        return 1;
    }
    std::printf("%s\n", samples::dump(*root).c_str());
    return 0;
}

int writeArchive(const char* path)
{
    // Uses the same sample key as the reading side, so what one process writes the other can look
    // up.
    ErrorOr<std::vector<std::uint8_t>> bytes = KeyedArchiver::archivedData(samples::sampleRoot(), samples::kSampleKey);
    if (!bytes) {
        std::printf("error %s\n", bytes.error().description().c_str());
        return 1;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return out ? 0 : 1;
}

} // namespace

// Wrong arguments exit with 2, apart from the 1 of a failed read or write, and the usage goes to
// stderr so that standard output holds only results.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return readArchive(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return writeArchive(argv[2]);
    std::fprintf(stderr, "usage: %s read|write FILE\n", argv[0]);
    return 2;
}
