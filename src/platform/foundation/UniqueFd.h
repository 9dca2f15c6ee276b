// Sole ownership of a file descriptor: closed when the owner goes.
#pragma once

namespace tov::fd {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1);
    // Closes now and answers the close's own error number, 0 on success: a
    // late write error shows only here.
    int close();

private:
    int fd_ = -1;
};

} // namespace tov::fd
