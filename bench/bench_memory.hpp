// Resident-memory figures of the running process, read from /proc.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB (VmRSS, VmHWM, ...); -1 when missing.
inline long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Resets the resident high-water mark (VmHWM) to the current resident size.
inline bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}
