#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oskeltra::reliability {

// What /proc says about this process and its children, for leak checks.
struct Census {
    int descriptors = 0;
    int threads = 0;
    long residentKb = 0;
    std::vector<pid_t> children; // zombies included

    static Census now();
};

int openDescriptorCount();
// "<fd> -> <target>" for every open descriptor, for failure messages.
std::string describeDescriptors();
int threadCount();
long residentKilobytes();
// Every process whose parent is us, living or not yet reaped.
std::vector<pid_t> childrenOfThisProcess();
// The descriptors of another process, as numbers; empty when unreadable.
std::vector<int> descriptorsOf(pid_t pid);
// The command line of every process we may read, NUL separators kept.
std::vector<std::pair<pid_t, std::string>> allCommandLines();
bool processExists(pid_t pid);

// The text of a file, or empty.
std::string fileText(const std::string& path);

} // namespace oskeltra::reliability
