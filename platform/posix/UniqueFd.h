#pragma once

namespace oskeltra {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    // Closes now; false when the kernel reports a failure. Invalid afterwards either way.
    bool close();
    // A close-on-exec duplicate numbered 3 or above, so it never lands on 0, 1 or 2.
    UniqueFd duplicate() const;

private:
    int fd = -1;
};

} // namespace oskeltra
