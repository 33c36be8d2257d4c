#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// What /proc shows about processes: how the tests see a host from the outside.
namespace oskeltra::integration {

// The whole file; what could not be read (a process that has ended) reads as empty.
std::string fileText(const std::string& path);

// The argument vector, program name first; empty when the process is gone.
std::vector<std::string> commandLine(pid_t pid);

// The argument vector once the kernel has set it up: right after a spawn returns, the new
// program's arguments may not be in place yet. Empty when that takes longer than `limit`.
std::vector<std::string> commandLineOnceStarted(pid_t pid, std::chrono::milliseconds limit);

// The environment block the process was started with, every entry in order.
std::vector<std::string> environmentEntries(pid_t pid);

// The values of every entry called `name`, in order.
std::vector<std::string> environmentValues(pid_t pid, const std::string& name);

// Every process (zombies too) whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent);

// Every process whose argument vector holds `needle` anywhere.
std::vector<pid_t> commandLinesContaining(const std::string& needle);

// Still in the process table, possibly as a zombie.
bool processExists(pid_t pid);

} // namespace oskeltra::integration
