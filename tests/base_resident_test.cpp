// ReleaseLoaderPages hands back clean pages of a shared object's read-only
// first segment and keeps every page the process holds of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/resident.h"

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kSize = 32 * kPage;
constexpr std::size_t kWritten = 5 * kPage + 17;

unsigned char Pattern(std::size_t i) { return static_cast<unsigned char>(i % 251); }

// The resident kB of the mapping that starts at `start`.
long ResidentKb(const void* start)
{
    char head[32];
    std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(start));
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool found = false;
    while (std::getline(smaps, line)) {
        if (!found) {
            found = line.rfind(head, 0) == 0;
            continue;
        }
        long kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) return kb;
    }
    return -1;
}

}  // namespace

TEST(ReleaseLoaderPages, ReleasesCleanReadOnlySegmentsAndKeepsPagesOfItsOwn)
{
    struct Case {
        const char* name;
        bool writeFirst;  // a page copied on write before the mapping became read-only
        bool released;
    };
    const Case cases[] = {{"clean", false, true}, {"one page written", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char dir[] = "/tmp/quorel-resident-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/libprobe.so.1";
        {
            std::vector<unsigned char> bytes(kSize);
            for (std::size_t i = 0; i < kSize; ++i) bytes[i] = Pattern(i);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, bytes.data(), kSize), static_cast<ssize_t>(kSize));
            ASSERT_EQ(fsync(fd), 0);  // clean in the page cache, as an installed library
            close(fd);
        }
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = mmap(nullptr, kSize, PROT_READ | (c.writeFirst ? PROT_WRITE : 0), MAP_PRIVATE, fd, 0);
        close(fd);
        ASSERT_NE(map, MAP_FAILED);
        auto* bytes = static_cast<unsigned char*>(map);
        if (c.writeFirst) bytes[kWritten] = 0xEE;
        ASSERT_EQ(mprotect(map, kSize, PROT_READ), 0);
        unsigned sum = 0;
        for (std::size_t i = 0; i < kSize; i += kPage) sum += bytes[i];
        EXPECT_GT(sum, 0u);
        ASSERT_EQ(ResidentKb(map), static_cast<long>(kSize / 1024));

        const std::size_t released = ReleaseLoaderPages();
        if (c.released) {
            EXPECT_GE(released, kSize / 1024);
        }
        EXPECT_EQ(ResidentKb(map) == 0, c.released) << ResidentKb(map) << " kB resident";
        // The bytes read back the same either way.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kSize; ++i) {
            const unsigned char expected = c.writeFirst && i == kWritten ? 0xEE : Pattern(i);
            wrong += bytes[i] != expected;
        }
        EXPECT_EQ(wrong, 0u);
        munmap(map, kSize);
        std::remove(path.c_str());
        rmdir(dir);
    }
}
