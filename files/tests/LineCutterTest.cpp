// The line cutter of both HEX readers: where lines end, and that the pieces a file arrives in
// never change the lines (a CR LF or a record split between two chunks).
#include "files/LineCutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::vector<std::string_view>& chunks) {
    std::vector<std::string> lines;
    const auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    files::LineCutter cutter;
    for (const std::string_view chunk : chunks) cutter.Feed(chunk, onLine);
    cutter.Finish(onLine);
    return lines;
}

TEST(LineCutter, CutsAtLfAndCrLfWhereverTheChunksEnd) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"empty text", "", {}},
        {"CR LF", ":00000001FF\r\n", {":00000001FF"}},
        {"LF alone", "a\nb\n", {"a", "b"}},
        {"no break after the last line", "a\r\nb", {"a", "b"}},
        {"empty lines kept", "a\n\n\r\nb\n", {"a", "", "", "b"}},
        {"a lone CR ends no line", "a\rb\n", {"a\rb"}},
        {"only the last CR goes", "a\r\r\n", {"a\r"}},
        {"a CR after the last LF", "a\n\r", {"a", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lines({c.text}), c.lines);
        std::vector<std::string> once;
        files::LineCutter::Cut(c.text, [&](std::string_view line) { once.emplace_back(line); });
        EXPECT_EQ(once, c.lines);
        // Every place the text can be split into two chunks, and one byte a chunk.
        for (size_t at = 0; at <= c.text.size(); ++at) {
            const std::string_view text(c.text);
            EXPECT_EQ(Lines({text.substr(0, at), text.substr(at)}), c.lines) << "split at " << at;
        }
        std::vector<std::string_view> bytes;
        for (size_t i = 0; i < c.text.size(); ++i)
            bytes.push_back(std::string_view(c.text).substr(i, 1));
        EXPECT_EQ(Lines(bytes), c.lines);
    }
}

}  // namespace
