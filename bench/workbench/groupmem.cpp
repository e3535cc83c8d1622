// Resident memory of a group of processes, each physical page counted once, whoever else maps
// it too. Unlike summed Pss it does not shrink when unrelated processes on the machine share the
// same libraries. Needs the right to read page frame numbers (root).
//
//   quelmari_groupmem PID...     prints "group_kib=<n>" (or "group_kib=unavailable")

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

struct Range
{
    uint64_t start = 0;
    uint64_t end = 0;
};

// Mappings that hold resident pages, from smaps.
std::vector<Range> residentRanges(int pid)
{
    std::vector<Range> ranges;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    Range current;
    while (std::getline(smaps, line)) {
        // "start-end perms ..." opens a mapping; "Name:  value kB" lines describe it.
        const std::string first = line.substr(0, line.find(' '));
        if (!first.empty() && first.back() != ':' && first.find('-') != std::string::npos) {
            current.start = std::strtoull(first.c_str(), nullptr, 16);
            current.end = std::strtoull(first.c_str() + first.find('-') + 1, nullptr, 16);
        } else if (first == "Rss:") {
            if (std::strtoull(line.c_str() + 4, nullptr, 10) > 0)
                ranges.push_back(current);
        }
    }
    return ranges;
}

} // namespace

int main(int argc, char **argv)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::unordered_set<uint64_t> frames;
    bool sawFrame = false;
    for (int i = 1; i < argc; ++i) {
        const int pid = std::atoi(argv[i]);
        const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
        if (pagemap < 0)
            continue;
        std::vector<uint64_t> entries;
        for (const Range &range : residentRanges(pid)) {
            const uint64_t pages = (range.end - range.start) / pageSize;
            entries.resize(pages);
            const off_t offset = off_t(range.start / pageSize * sizeof(uint64_t));
            const ssize_t read = pread(pagemap, entries.data(), pages * sizeof(uint64_t), offset);
            for (ssize_t k = 0; k < read / ssize_t(sizeof(uint64_t)); ++k) {
                const uint64_t entry = entries[size_t(k)];
                if (!(entry >> 63 & 1)) // not present (swapped or never touched)
                    continue;
                const uint64_t frame = entry & ((uint64_t(1) << 55) - 1);
                if (frame) {
                    frames.insert(frame);
                    sawFrame = true;
                }
            }
        }
        close(pagemap);
    }
    if (!sawFrame) {
        std::printf("group_kib=unavailable\n");
        return 1;
    }
    std::printf("group_kib=%llu\n", static_cast<unsigned long long>(frames.size() * uint64_t(pageSize) / 1024));
    return 0;
}
