/*
 * Puts a time limit on reading a child's output, although the source itself may block. A detached
 * thread reads and hands over its bytes through a shared state, while the caller waits on a
 * condition variable; the two public readers differ in which last read they accept as success. The
 * descriptor helpers are separate and ask /proc.
 */
#include "ChildOutput.h"

#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace oskeltra::test {
namespace {

// Owned by the caller and the reading thread together, so a thread still blocked after the limit
// has somewhere valid to write.
struct Reading {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string bytes;
    ByteSource::Read last = ByteSource::Read::Failed;
};

std::shared_ptr<Reading> readBounded(std::shared_ptr<ByteSource> source, bool stopAtLineFeed,
                                     std::chrono::milliseconds limit) {
    auto reading = std::make_shared<Reading>();
    std::thread([reading, source = std::move(source), stopAtLineFeed] {
        std::string bytes;
        ByteSource::Read last;
        std::uint8_t byte = 0;
        while ((last = source->readByte(byte)) == ByteSource::Read::Byte) {
            if (stopAtLineFeed && byte == '\n') {
                break;
            }
            bytes += static_cast<char>(byte);
        }
        // The bytes are gathered in a local and published here in one go, so a caller never sees
        // half a result.
        std::lock_guard lock(reading->mutex);
        reading->bytes = std::move(bytes);
        reading->last = last;
        reading->finished = true;
        reading->done.notify_all();
    }).detach();
    std::unique_lock lock(reading->mutex);
    if (!reading->done.wait_for(lock, limit, [&] { return reading->finished; })) {
        return nullptr;
    }
    return reading;
}

} // namespace

std::optional<std::string> readUntilEnd(std::shared_ptr<ByteSource> source,
                                        std::chrono::milliseconds limit) {
    auto reading = readBounded(std::move(source), false, limit);
    if (!reading || reading->last != ByteSource::Read::End) {
        return std::nullopt;
    }
    return reading->bytes;
}

std::optional<std::string> readLine(std::shared_ptr<ByteSource> source,
                                    std::chrono::milliseconds limit) {
    auto reading = readBounded(std::move(source), true, limit);
    // Byte as the last read means the loop stopped at a line feed; "ready" followed by the end
    // gives nullopt.
    if (!reading || reading->last != ByteSource::Read::Byte) {
        return std::nullopt;
    }
    return reading->bytes;
}

std::set<int> openDescriptors(const std::string& pid) {
    std::set<int> result;
    DIR* dir = ::opendir(("/proc/" + pid + "/fd").c_str());
    if (dir == nullptr) {
        return result;
    }
    // Listing "self" opens a descriptor in the very process being listed, so that one is left out.
    const int own = pid == "self" ? ::dirfd(dir) : -1;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const int fd = std::atoi(name.c_str());
        if (fd != own) {
            result.insert(fd);
        }
    }
    ::closedir(dir);
    return result;
}

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    // readlink adds no closing NUL; the returned length bounds the string.
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace oskeltra::test
