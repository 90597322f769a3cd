// The window's operations over the programmer against what the window gave before: the same
// texts, paints, bar, boxes, cursor, tooltip, saved file and wire bytes, case by case.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "downloader/tests/WindowCases.h"

using namespace downloader;
using namespace dltest;

namespace {

// Rig lifts the fixture's operations and members into a public interface so RunWindowCase can
// drive one case against a fresh engine, port and view.
class Rig : public EngineTest {
public:
    // Rig is built as a plain object, not run by gtest, so TestBody has nothing to do; the
    // override only lets Rig be constructed.
    void TestBody() override {}
    void SetCalendar(const files::ICalendar& calendar) { operations.SetCalendar(calendar); }
    void Tick(int memSizeIndex) { operations.Timer1Timer(memSizeIndex); }
    uint8_t TargetChip() const { return operations.TargetChip(); }
    void Send(const std::string& in, const WorkflowOptions& options) {
        operations.ProgramChip(in, options);
    }
    void Read(const std::string& out, const WorkflowOptions& options) {
        operations.ReadChipToFile(out, options);
    }
    using EngineTest::AddBoard;
    using EngineTest::port;
    using EngineTest::ports;
    using EngineTest::view;
};

// Keys each line of the fixture file by the text before its first tab and stores the whole line as
// the value. A line without a tab is keyed by itself, and a repeated key keeps the last line read.
std::map<std::string, std::string> Before() {
    std::map<std::string, std::string> lines;
    std::ifstream in(VEXO_SOURCE_DIR "/downloader/tests/fixtures/window_before.txt");
    for (std::string line; std::getline(in, line);) lines[line.substr(0, line.find('\t'))] = line;
    return lines;
}

TEST(WindowCasesTest, SendAndReadShowAndSendWhatTheyDidBefore) {
    const std::map<std::string, std::string> before = Before();
    // One recorded line per case, so a case added without a matching fixture line fails here
    // before any case runs.
    ASSERT_EQ(before.size(), std::size(WindowCases));
    TempDir dir;
    for (const WindowCase& c : WindowCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own Rig, so no port, view or engine state carries over; only the
        // temporary folder is shared.
        Rig rig;
        const auto it = before.find(c.name);
        ASSERT_NE(it, before.end());
        // The stored value still holds the case name at its start, so RunWindowCase's line must
        // begin with it too.
        EXPECT_EQ(RunWindowCase(rig, c, dir), it->second);
    }
}

}  // namespace
