// A pseudo-terminal pair for the tests: the port under test opens the slave by its path, the
// test plays the far end on the master.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serial::testing {

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& Path() const { return path_; }
    void Write(const std::vector<uint8_t>& bytes);
    // Whatever the port sent, until `count` bytes have come or `timeoutMs` has passed.
    std::vector<uint8_t> Read(size_t count, int timeoutMs);
    // Hangs up the line, as an unplugged USB adapter does.
    void CloseMaster();
    // Writes toward the master from the test's own slave descriptor until the line takes no
    // more, as output that cannot drain; returns the bytes written.
    size_t FillOutput();

private:
    int master_ = -1;
    int slave_ = -1;  // held open so that the line stays up between the port's opens
    std::string path_;
};

}  // namespace serial::testing
