#include "base/resident.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Mapping {
    unsigned long start = 0;
    unsigned long end = 0;
    bool candidate = false;  // a shared object's read-only first segment
    std::size_t residentKb = 0;
    std::size_t ownKb = 0;   // anonymous: written or copied on write
};

// "7f..-7f.. r--p 00000000 fe:00 1234   /usr/lib/x86_64-linux-gnu/libc.so.6"
bool ParseHeader(const char* line, Mapping* m)
{
    unsigned long start = 0, end = 0, offset = 0, inode = 0;
    char perms[8] = {}, device[32] = {};
    int consumed = 0;
    if (std::sscanf(line, "%lx-%lx %7s %lx %31s %lu %n", &start, &end, perms, &offset, device, &inode, &consumed) < 6)
        return false;
    const char* path = line + consumed;
    m->start = start;
    m->end = end;
    m->candidate = std::strcmp(perms, "r--p") == 0 && offset == 0 && inode != 0 && path[0] == '/' &&
                   std::strstr(path, ".so") != nullptr && std::strstr(path, " (deleted)") == nullptr;
    m->residentKb = 0;
    m->ownKb = 0;
    return true;
}

}  // namespace

std::size_t ReleaseLoaderPages()
{
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (smaps == nullptr) return 0;
    std::vector<Mapping> mappings;
    Mapping current;
    bool inMapping = false;
    char line[4096];
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        // A mapping's header starts with its address range; the lines of
        // its fields with a name, which does not parse as one.
        if (Mapping next; ParseHeader(line, &next)) {
            if (inMapping && current.candidate) mappings.push_back(current);
            current = next;
            inMapping = true;
            continue;
        }
        if (!inMapping) continue;
        unsigned long kb = 0;
        if (std::sscanf(line, "Rss: %lu kB", &kb) == 1) current.residentKb = kb;
        else if (std::sscanf(line, "Anonymous: %lu kB", &kb) == 1) current.ownKb += kb;
        else if (std::sscanf(line, "Private_Dirty: %lu kB", &kb) == 1) current.ownKb += kb;
    }
    if (inMapping && current.candidate) mappings.push_back(current);
    std::fclose(smaps);

    std::size_t released = 0;
    for (const Mapping& m : mappings) {
        if (m.ownKb != 0 || m.residentKb == 0) continue;
        if (madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) released += m.residentKb;
    }
    return released;
}
