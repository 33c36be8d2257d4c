/*
 * Answers questions about the machine and the running process straight from system calls and
 * files, and keeps no results between calls. The only state is the pair of paths given at
 * construction: one leads to the resource folder, the other to a file that may hold a display
 * name. That name passes from prettyHostname through parseValue to deviceName, which falls back to
 * the kernel's host name. Lookups that can fail return an empty optional, while randomUuid ends
 * the process when it gets no random bytes.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include "platform/posix/TransferAll.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oskeltra {
namespace {

// realpath allocates its result with malloc, so it is copied and then freed. A path that does not
// exist gives nullopt.
std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// A newline is not in the list: getline has already taken it off.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One environment-file value: unquoted text, "double" quotes (backslash escapes ", \, `,
// $ and itself) and 'single' quotes (literal), which may follow one another. Unquoted
// trailing blanks are dropped; an unterminated quote makes the line unusable.
std::optional<std::string> parseValue(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isSpace(text[at])) {
        ++at;
    }
    std::string value;
    std::size_t keep = 0; // length of value up to its last quoted or non-blank character
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') {
            bool closed = false;
            while (at < text.size()) {
                const char d = text[at++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // Before any other character the backslash is kept, so "a\b" in double quotes
                // stays three characters long.
                if (d == '\\' && at < text.size() &&
                    std::string_view("\"\\`$").find(text[at]) != std::string_view::npos) {
                    value += text[at++];
                } else {
                    value += d;
                }
            }
            if (!closed) {
                return std::nullopt;
            }
            keep = value.size();
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', at);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            value.append(text.substr(at, end - at));
            at = end + 1;
            // Blanks inside quotes count as content, so they survive the final trim.
            keep = value.size();
        } else if (c == '\\' && at < text.size()) {
            value += text[at++];
            keep = value.size();
        } else {
            value += c;
            if (!isSpace(c)) {
                keep = value.size();
            }
        }
    }
    // For a value of x, a blank, y and two blanks, value has length 5 and keep is 3, which leaves
    // "x y".
    value.resize(keep);
    return value;
}

std::optional<std::string> prettyHostname(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    std::string line;
    while (std::getline(file, line)) {
        std::string_view rest(line);
        while (!rest.empty() && isSpace(rest.front())) {
            rest.remove_prefix(1);
        }
        if (rest.empty() || rest.front() == '#' || rest.front() == ';') {
            continue;
        }
        const std::size_t equals = rest.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = rest.substr(0, equals);
        while (!key.empty() && isSpace(key.back())) {
            key.remove_suffix(1);
        }
        if (key != "PRETTY_HOSTNAME") {
            continue;
        }
        // A later assignment replaces an earlier one, as when the file is sourced.
        if (auto value = parseValue(rest.substr(equals + 1))) {
            // A line that parseValue rejects leaves the earlier value standing, but a valid empty
            // one replaces it, and deviceName then turns to the host name.
            found = std::move(value);
        }
    }
    return found;
}

bool readFully(int fd, unsigned char* bytes, std::size_t size) {
    return transferAll(
        size, [&](std::size_t done, std::size_t left) { return ::read(fd, bytes + done, left); });
}

bool fromGetrandom(unsigned char* bytes, std::size_t size) {
    return transferAll(size, [&](std::size_t done, std::size_t left) {
        return ::getrandom(bytes + done, left, 0);
    });
}

bool fromUrandom(unsigned char* bytes, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The result is held so the descriptor is closed on failure too.
    const bool ok = readFully(fd, bytes, size);
    ::close(fd);
    return ok;
}

} // namespace

LinuxSystemInfo::LinuxSystemInfo(std::string machineInfoPath, std::string executablePath)
    : machineInfoPath(std::move(machineInfoPath))
    , executablePath(std::move(executablePath)) {}

// Links are resolved first, so starting through a symlink elsewhere still finds the real
// installation: /opt/x/bin/app leads to /opt/x/libexec/oskeltra.
std::optional<std::string> LinuxSystemInfo::resourceDirectory() const {
    const auto executable = canonical(executablePath);
    if (!executable) {
        return std::nullopt;
    }
    const std::size_t slash = executable->rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    auto resources = canonical(executable->substr(0, slash) + "/../libexec/oskeltra");
    if (!resources || !isDirectory(*resources)) {
        return std::nullopt;
    }
    return resources;
}

// lstat does not follow a final symlink, so a dangling link counts as existing; isDirectory uses
// stat and judges the link's target.
bool LinuxSystemInfo::fileExists(const std::string& path) const {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool LinuxSystemInfo::isDirectory(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> LinuxSystemInfo::deviceName() const {
    if (auto pretty = prettyHostname(machineInfoPath); pretty && !pretty->empty()) {
        return pretty;
    }
    // The last byte is never handed to gethostname and stays zero, so the text is terminated even
    // if the name was cut short.
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0 || name.front() == '\0') {
        return std::nullopt;
    }
    return std::string(name.data());
}

std::vector<std::pair<std::string, std::string>> LinuxSystemInfo::environment() const {
    std::vector<std::pair<std::string, std::string>> result;
    // These views point into environ's own strings, so the environment must not change while the
    // loop runs.
    std::set<std::string_view> seen;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splitting at the first equals sign keeps later ones in the value: A=b=c gives A and b=c.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        // The first of duplicated names is the one getenv sees; keep only that one.
        if (!seen.insert(text.substr(0, equals)).second) {
            continue;
        }
        result.emplace_back(std::string(text.substr(0, equals)),
                            std::string(text.substr(equals + 1)));
    }
    return result;
}

std::int32_t LinuxSystemInfo::processIdentifier() const {
    return static_cast<std::int32_t>(::getpid());
}

std::string LinuxSystemInfo::randomUuid() {
    std::array<unsigned char, 16> bytes{};
    // The second source is tried only if the first fails, and it fills the buffer from the start
    // again.
    if (!fromGetrandom(bytes.data(), bytes.size()) && !fromUrandom(bytes.data(), bytes.size())) {
        // A predictable value would become a guessable control token; refuse to go on.
        std::abort();
    }
    // Sets the version 4 and variant bits of a random UUID: 0xFF becomes 0x4F here and 0xBF in
    // byte 8. The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
        // hyphens fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace oskeltra
