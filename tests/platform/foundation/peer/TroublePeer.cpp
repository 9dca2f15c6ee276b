// The process of the save-trouble test, started in a mount namespace of its
// own with FOLDER a small tmpfs: fills the folder, saves into it twice,
// turns it read-only, saves twice again, and prints what the storage
// trouble handler was told ("told no-space", "told not-writable"), then "done".
#include "foundation/FileSaver.h"
#include "foundation/StorageTrouble.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace tov::fd;

namespace {

bool fill(const std::filesystem::path& folder)
{
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {}
    const int err = errno;
    ::close(fd);
    return err == ENOSPC;
}

void saveTwice(const std::filesystem::path& folder)
{
    for (int i = 0; i < 2; ++i)
        (void)saveFile(folder / "defaults.plist", std::string(16384, static_cast<char>('a' + i)));
    flushFileSaves();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path folder = argv[1];
    setStorageTroubleHandler([](StorageTrouble trouble) {
        std::printf("told %s\n", trouble == StorageTrouble::NoSpace ? "no-space" : "not-writable");
        std::fflush(stdout);
    });
    if (!fill(folder)) {
        std::printf("could not fill %s: %s\n", folder.c_str(), std::strerror(errno));
        return 3;
    }
    saveTwice(folder);
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        std::printf("could not make %s read-only: %s\n", folder.c_str(), std::strerror(errno));
        return 3;
    }
    saveTwice(folder);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
