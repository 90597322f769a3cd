// A stop request (Exit, Scan Port, a released COM button, a signal) cuts every wait of the
// engine short with serial::Interrupted: no error box, no waiting out a time-out.
#include <gmock/gmock.h>

#include "uploader/tests/EngineFixture.h"

using namespace uploader;

namespace {

// Passes everything to the board and raises the stop once `after` bytes have followed the
// first `trigger` byte (after 0: on the trigger itself).
class StopOnByte : public serial::IDevice {
public:
    StopOnByte(serial::IDevice& inner, serial::StopSignal& stop, uint8_t trigger, size_t after)
        : inner_(inner), stop_(stop), trigger_(trigger), after_(after) {}

    void Receive(uint8_t byte, uint64_t atUs) override {
        inner_.Receive(byte, atUs);
        if (!armed_ && byte == trigger_) {
            armed_ = true;
        } else if (armed_) {
            ++seen_;
        }
        if (armed_ && seen_ == after_ && !stop_.Requested()) {
            stop_.Request();
            requestedAtUs = atUs;
        }
    }
    std::optional<uint64_t> NextOutputAtUs() const override { return inner_.NextOutputAtUs(); }
    size_t Transmit(uint64_t untilUs, std::vector<uint8_t>& out) override {
        return inner_.Transmit(untilUs, out);
    }

    uint64_t requestedAtUs = 0;

private:
    serial::IDevice& inner_;
    serial::StopSignal& stop_;
    uint8_t trigger_;
    size_t after_;
    bool armed_ = false;
    size_t seen_ = 0;
};

enum class Entry { Probe, Send, Read };

struct InterruptCase {
    const char* name;
    Entry entry;
    uint8_t trigger;
    size_t after;
};

class InterruptTest : public EngineTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, EndsAtOnceWithoutABox) {
    const InterruptCase& c = GetParam();
    auto& sim = UseBoard(boardsim::Chip::AT89C52);
    ConnectAndIdentify();
    LoadImage(Pattern(600, 3));
    StopOnByte stopper(sim, stop, c.trigger, c.after);
    port.Close();
    port.AddDevice(Com1, &stopper);
    ASSERT_TRUE(engine.CommPort.Open());

    const std::string file = WriteTempFile("image.hex", HexText(0, Pattern(600, 3)));
    const std::string saved = WriteTempFile("read.hex", "");
    if (c.entry == Entry::Probe) engine.SetTimer1Enabled(true);
    auto run = [&] {
        switch (c.entry) {
            case Entry::Probe:
                engine.Timer1Timer();
                break;
            case Entry::Send:
                window.Send(file, {});
                break;
            case Entry::Read:
                window.Read(saved, {});
                break;
        }
    };
    EXPECT_THROW(run(), serial::Interrupted);
    ASSERT_TRUE(stop.Requested()) << "the trigger never came";
    // No wait went on after the request: the next pause or read threw.
    EXPECT_LE(clock.NowUs() - stopper.requestedAtUs, 1000u);
    EXPECT_TRUE(view.sendErrors.empty());
    EXPECT_TRUE(view.appErrors.empty());
    EXPECT_FALSE(view.gaugeVisible);
    EXPECT_EQ(engine.CommPort.PollingSuspension(), 0);

    // After the stop is cleared the link is released as usual.
    stop.Reset();
    engine.BtnCom1Click(1, false);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(view.panel, "OFFLINE");
    EXPECT_FALSE(view.sendReadEnabled);
}

INSTANTIATE_TEST_SUITE_P(Waits, InterruptTest,
                         ::testing::Values(InterruptCase{"ProbeAnswer", Entry::Probe, 13, 0},
                                           InterruptCase{"Erase", Entry::Send, 'e', 0},
                                           InterruptCase{"WriteByte", Entry::Send, 'w', 100},
                                           InterruptCase{"ReadBack", Entry::Read, 'r', 0}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
