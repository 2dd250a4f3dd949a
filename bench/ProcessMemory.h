// This process's memory as the kernel reports it, for the benchmarks that
// quote memory beside time.
#pragma once

#include <fstream>
#include <string>

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0)
            return std::stol(line.substr(k.size()));
    return -1;
}

// Resets the high-water mark so the next read of VmHWM covers only what follows.
inline void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
