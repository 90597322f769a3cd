// Cuts text that arrives in pieces (ReadChunks' chunks, or all of it at once) into lines, for
// the HEX readers of both programs. Each reader keeps its own rules for what a line holds.
#pragma once

#include <string>
#include <string_view>

namespace files {

// Lines end at LF or CR LF; the break is not part of the line, and the text after the last LF
// is a line of its own (an empty one is not handed on). A line split between two chunks is
// handed on whole.
class LineCutter {
public:
    template <class OnLine>
    void Feed(std::string_view chunk, OnLine&& onLine) {
        for (;;) {
            const size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                pending_.append(chunk);
                return;
            }
            if (pending_.empty()) {
                Emit(chunk.substr(0, lf), onLine);
            } else {
                pending_.append(chunk.substr(0, lf));
                Emit(pending_, onLine);
                pending_.clear();
            }
            chunk.remove_prefix(lf + 1);
        }
    }

    // The end of the text: hands on what followed the last LF.
    template <class OnLine>
    void Finish(OnLine&& onLine) {
        if (!pending_.empty()) Emit(pending_, onLine);
        pending_.clear();
    }

    // Feed and Finish on text that is all in memory.
    template <class OnLine>
    static void Cut(std::string_view text, OnLine&& onLine) {
        LineCutter cutter;
        cutter.Feed(text, onLine);
        cutter.Finish(onLine);
    }

private:
    template <class OnLine>
    static void Emit(std::string_view line, OnLine& onLine) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        onLine(line);
    }

    std::string pending_;
};

}  // namespace files
