// A trace's board side: what it answers, when, and how it tells a PC that strayed from it.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "boardsim/Replay.h"

namespace boardsim {
namespace {

// A probe answered with a prompt 2 ms later, a flush, then "p" answered in two pieces, the
// second 40 ms after the first (as an adapter's packets may come).
const char* const Trace =
    "    0.000 open /dev/ttyUSB0 9600 8N1 DTR off RTS off\n"
    "   10.000 > 0x0D\n"
    "   12.000 < 0x3E '>'\n"
    "   12.500 flush input output\n"
    "# the chip's answer, split across two reads\n"
    "   20.000 > 0x70 'p'\n"
    "   21.000 < 0x35 '5'\n"
    "   61.000 < 0x32 '2'\n"
    "\n"
    "   70.000 error Interrupted\n"
    "   71.000 close\n";

std::vector<TraceByte> Parse(const std::string& text) {
    std::istringstream in(text);
    return ParseTrace(in);
}

// Everything the replay hands out up to untilUs.
std::string Out(Replay& replay, uint64_t untilUs) {
    std::vector<uint8_t> out;
    replay.Transmit(untilUs, out);
    return std::string(out.begin(), out.end());
}

TEST(Replay, ParsesTheBytesOfATraceAndSkipsTheRest) {
    const std::vector<TraceByte> bytes = Parse(Trace);
    ASSERT_EQ(bytes.size(), 5u);
    EXPECT_TRUE(bytes[0].fromPc);
    EXPECT_EQ(bytes[0].value, 0x0D);
    EXPECT_EQ(bytes[0].atUs, 10'000u);
    EXPECT_EQ(bytes[0].line, 2u);
    EXPECT_FALSE(bytes[1].fromPc);
    EXPECT_EQ(bytes[4].value, '2');
    EXPECT_EQ(bytes[4].atUs, 61'000u);
    EXPECT_EQ(bytes[4].line, 8u);
}

TEST(Replay, RefusesALineItCannotRead) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"12.345 > 0D", "line 2: no byte as 0xHH after '>'"},
        {"12.345 > 0x0G", "line 2: no byte as 0xHH after '>'"},
        {"12.345 < 0x1", "line 2: no byte as 0xHH after '<'"},
        {"12.345 sent 0x0D", "line 2: neither a byte"},
        {"12.3x5 > 0x0D", "line 2: no time in milliseconds"},
        {"12. > 0x0D", "line 2: no time in milliseconds"},
        {"> 0x0D", "line 2: no time in milliseconds"},
    };
    for (const Case& c : cases) {
        try {
            Parse(std::string("0.000 open COM1\n") + c.line + "\n");
            ADD_FAILURE() << c.line << ": taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.line << ": " << e.what();
        }
    }
}

TEST(Replay, AnswersAtTheRecordedDistanceFromThePcByte) {
    Replay replay(Parse(Trace), true);
    EXPECT_FALSE(replay.NextOutputAtUs());
    replay.Receive(0x0D, 1'000'000);
    EXPECT_EQ(replay.NextOutputAtUs(), 1'002'000u);
    EXPECT_EQ(Out(replay, 1'001'999), "");
    EXPECT_EQ(Out(replay, 1'002'000), ">");
    replay.Receive('p', 3'000'000);
    EXPECT_EQ(Out(replay, 3'001'000), "5");
    EXPECT_EQ(replay.NextOutputAtUs(), 3'041'000u);
    EXPECT_EQ(Out(replay, 3'041'000), "2");
    EXPECT_TRUE(replay.Complete());
    EXPECT_EQ(replay.Divergence(), "");
}

TEST(Replay, AnswersAtOnceUnpaced) {
    Replay replay(Parse(Trace), false);
    replay.Receive(0x0D, 500);
    EXPECT_EQ(Out(replay, 500), ">");
    replay.Receive('p', 900);
    EXPECT_EQ(Out(replay, 900), "52");
    EXPECT_TRUE(replay.Complete());
}

TEST(Replay, KeepsTheLineInOrderWhenAnEditedTraceDoesNot) {
    Replay replay(Parse("1.000 > 0x70\n5.000 < 0x41\n3.000 < 0x42\n"), true);
    replay.Receive('p', 0);
    EXPECT_EQ(Out(replay, 3'999), "");
    EXPECT_EQ(Out(replay, 4'000), "AB");
}

TEST(Replay, SendsWhatTheBoardSaidBeforeThePcsFirstByteAtOnce) {
    Replay replay(Parse("0.000 open COM1\n5.000 < 0x3E\n9.000 > 0x0D\n"), true);
    EXPECT_EQ(Out(replay, 0), ">");
    EXPECT_FALSE(replay.Complete());
}

TEST(Replay, NamesTheFirstPcByteThatDiffersAndFallsSilent) {
    Replay replay(Parse(Trace), false);
    replay.Receive(0x0D, 0);
    EXPECT_EQ(Out(replay, 0), ">");
    replay.Receive('q', 10);
    EXPECT_EQ(replay.Divergence(),
              "PC byte 2 (trace line 6) differs: expected 0x70 'p', got 0x71 'q'");
    replay.Receive('p', 20);
    EXPECT_EQ(Out(replay, 1'000'000), "");
    EXPECT_FALSE(replay.Complete());
    EXPECT_EQ(replay.Progress(), "the PC sent 1 of the trace's 2 bytes");
}

TEST(Replay, APcByteBeyondTheTraceDiffers) {
    Replay replay(Parse(Trace), false);
    replay.Receive(0x0D, 0);
    replay.Receive('p', 0);
    replay.Receive(0x0D, 0);
    EXPECT_EQ(replay.Divergence(), "PC byte 3 differs: expected none (the trace ends), got 0x0D");
    EXPECT_FALSE(replay.Complete());
}

TEST(Replay, SaysWhereAPcThatStoppedEarlyGotTo) {
    Replay replay(Parse(Trace), false);
    replay.Receive(0x0D, 0);
    EXPECT_FALSE(replay.Complete());
    EXPECT_EQ(replay.Divergence(), "");
    EXPECT_EQ(replay.Progress(),
              "the PC sent 1 of the trace's 2 bytes; the next expected is 0x70 'p' (trace line 6)");
}

}  // namespace
}  // namespace boardsim
