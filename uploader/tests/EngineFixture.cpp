/*
 * Sets up the fixture's helpers. WriteTempFile puts files in one folder per running test under
 * gtest's temporary directory and records that folder in a global test environment whose TearDown
 * deletes every recorded folder after the whole run. Pattern yields repeatable pseudo-random
 * bytes. UseBoard and UseScript make a device the fixture owns and attach it to COM1, which must
 * happen before ConnectAndIdentify. WriteTempFile and LoadImage work only while a test runs,
 * because the folder name comes from that test.
 */
#include "uploader/tests/EngineFixture.h"

#include <cstdio>

using namespace uploader;

namespace {

// The folders WriteTempFile made, removed once every test has run.
class TempFolders : public ::testing::Environment {
public:
    void Add(const std::filesystem::path& dir) {
        // One test may call WriteTempFile for several files but they share one folder, so a folder
        // already listed is not added again.
        if (std::find(dirs_.begin(), dirs_.end(), dir) == dirs_.end()) dirs_.push_back(dir);
    }
    void TearDown() override {
        // The error_code overload keeps a folder that cannot be removed from throwing out of
        // TearDown.
        std::error_code ignored;
        for (const auto& dir : dirs_) std::filesystem::remove_all(dir, ignored);
        dirs_.clear();
    }

private:
    std::vector<std::filesystem::path> dirs_;
};

TempFolders& Folders() {
    // gtest owns and deletes the environment.
    static TempFolders* const folders = [] {
        auto* made = new TempFolders;
        ::testing::AddGlobalTestEnvironment(made);
        return made;
    }();
    return *folders;
}
// Registered before the tests run, so that its TearDown comes after all of them.
[[maybe_unused]] const TempFolders& registered = Folders();

}  // namespace

std::string WriteTempFile(const std::string& name, const std::string& text) {
    // For suite EngineTest and test Load, the folder is uploader_EngineTest_Load.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder =
        "uploader_" + std::string(info->test_suite_name()) + "_" + std::string(info->name());
    // Parameterised names hold '/': one folder per test, not a tree.
    std::replace(folder.begin(), folder.end(), '/', '_');
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / folder;
    std::filesystem::create_directories(dir);
    Folders().Add(dir);
    const std::filesystem::path path = dir / name;
    // Binary mode writes the text byte for byte. The temporary stream closes at the end of this
    // statement, so the file is complete before its path is returned. A second file of the same
    // name in the same test overwrites the first.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    // Seed 0 gives x = 1, then x = 1103527590, whose bits 16 to 23 make the first byte 0xC6; the
    // same count and seed always give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

boardsim::Config OldBoardConfig(boardsim::Chip chip, uint32_t size,
                                std::vector<boardsim::Fault> faults) {
    boardsim::Config config;
    config.generation = boardsim::Generation::Old;
    config.chip = chip;
    config.size = size;
    config.faults = std::move(faults);
    return config;
}

boardsim::Board& EngineTest::UseBoard(boardsim::Chip chip, uint32_t size,
                                      std::vector<boardsim::Fault> faults) {
    board = std::make_unique<boardsim::Board>(OldBoardConfig(chip, size, std::move(faults)));
    port.AddDevice(Com1, board.get());
    return *board;
}

ScriptedDevice& EngineTest::UseScript(ScriptedDevice::Handler handler) {
    script = std::make_unique<ScriptedDevice>(std::move(handler));
    port.AddDevice(Com1, script.get());
    return *script;
}

ScriptedDevice& EngineTest::UseScript(std::map<uint8_t, std::string> table) {
    script = std::make_unique<ScriptedDevice>(std::move(table));
    port.AddDevice(Com1, script.get());
    return *script;
}

void EngineTest::ConnectAndIdentify() {
    engine.BtnCom1Click(1, true);
    // The loop stops as soon as ChipFamily turns nonzero. A failed ASSERT here leaves only this
    // function, so callers go on unless they check for a fatal failure.
    for (int i = 0; i < 3 && engine.ChipFamily == 0; ++i) engine.Timer1Timer();
    ASSERT_NE(engine.ChipFamily, 0) << "the board was not identified";
}

void EngineTest::LoadImage(const std::vector<uint8_t>& bytes, uint16_t address) {
    engine.HexRead1.SetHexFileName(WriteTempFile("image.hex", HexText(address, bytes)));
    ASSERT_TRUE(engine.HexRead1.LoadHexFile());
}
