// The files boardsim reads and writes beside its terminal: the flash image and dump, the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boardsim/Board.h"

namespace boardsim {

// Writes the whole buffer to a temporary file beside the target, then renames it over the
// target, so that a reader never sees a half-written dump. Returns the error, empty on success.
std::string WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data);

// The whole of a regular file, at most maxSize bytes; the error text when that fails.
std::string ReadImage(const std::string& path, size_t maxSize, std::vector<uint8_t>& data);

// The flash written to --dump after every change the board reports, and at exit.
class FlashDump {
public:
    // Nothing is ever written for an empty path.
    FlashDump(const std::string& path, Board& board);
    // Writes when the flash changed since the last write; reports a failure on stderr.
    void WriteIfChanged();
    void Write();

private:
    std::string path_;
    Board& board_;
    bool due_ = false;
};

// Makes link a symbolic link to target; the link is replaced atomically if it exists, anything
// else at that path stays and ends the program.
void MakeLink(const std::string& link, const std::string& target);
// Removes the link only while it still leads to target: another boardsim may own it now.
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace boardsim
