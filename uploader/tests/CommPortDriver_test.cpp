// The port component's habits that the link's timing rests on.
#include <gmock/gmock.h>

#include "uploader/tests/EngineFixture.h"

using namespace uploader;

using ::testing::ElementsAre;

class CommPortDriverTest : public ::testing::Test {
protected:
    CommPortDriverTest() {
        port.AddDevice("/dev/a", &device);
        port.AddDevice("/dev/c", nullptr);
    }
    std::string Read(size_t count) {
        std::string text(count, '\0');
        text.resize(driver.ReadData(text.data(), count));
        return text;
    }
    uint64_t Now() { return clock.NowMs(); }

    serial::VirtualClock clock;
    serial::MemoryPort port{clock};
    ScriptedDevice device{std::map<uint8_t, std::string>{}};
    CommPortDriver driver{port, clock, {"/dev/a", "/dev/b", "/dev/c", ""}};
};

TEST_F(CommPortDriverTest, PortNumberTakesEffectOnlyWhileClosed) {
    EXPECT_TRUE(driver.Open());
    EXPECT_EQ(port.OpenedName(), "/dev/a");
    EXPECT_TRUE(port.Settings().dtr);
    EXPECT_TRUE(port.Settings().rts);

    driver.SetComPort(PortNumber::pnCOM3);
    EXPECT_EQ(driver.ComPort(), PortNumber::pnCOM1);
    EXPECT_TRUE(driver.Open());  // already open: nothing happens
    EXPECT_EQ(port.OpenCount(), 1);

    driver.Close();
    driver.Close();  // closed already: nothing happens
    driver.SetComPort(PortNumber::pnCOM3);
    EXPECT_TRUE(driver.Open());
    EXPECT_EQ(port.OpenedName(), "/dev/c");
    driver.Close();

    for (PortNumber missing : {PortNumber::pnCOM2, PortNumber::pnCOM4}) {
        driver.SetComPort(missing);
        EXPECT_FALSE(driver.Open());
        EXPECT_FALSE(driver.IsOpen());
    }
}

// A read ends once the asked count came, or on more than 500 ms without a byte.
TEST_F(CommPortDriverTest, ReadEndsOnSilence) {
    ASSERT_TRUE(driver.Open());
    const uint64_t t0 = clock.NowUs();
    device.Say("ab", t0);
    device.Say("c", t0 + 400'000);
    device.Say("d", t0 + 1'000'000);  // 600 ms after "c"

    EXPECT_EQ(Read(10), "abc");
    EXPECT_EQ(Now(), t0 / 1000 + 400 + 501);
    EXPECT_EQ(Read(10), "d");

    device.Say("wxyz", clock.NowUs());
    const uint64_t before = Now();
    EXPECT_EQ(Read(2), "wx");
    EXPECT_EQ(Now(), before);  // the count came: no waiting for silence

    uint8_t byte = 0;
    EXPECT_TRUE(driver.ReadByte(byte));
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(driver.ReadByte(byte));
    EXPECT_FALSE(driver.ReadByte(byte));
    EXPECT_EQ(byte, 'z');  // kept after the time-out
}

TEST_F(CommPortDriverTest, ClosedPortAnswersAtOnce) {
    const uint64_t before = Now();
    EXPECT_EQ(Read(70), "");
    uint8_t byte = 7;
    EXPECT_FALSE(driver.ReadByte(byte));
    EXPECT_EQ(byte, 7);
    driver.SendByte('x');
    driver.Flush(true, true);
    EXPECT_EQ(Now(), before);
    EXPECT_TRUE(port.Written().empty());
}

// Input that arrived while the component polled is gone; input during a suspension stays,
// and the suspension nests.
TEST_F(CommPortDriverTest, PollingSuspensionNests) {
    ASSERT_TRUE(driver.Open());
    device.Say("lost", clock.NowUs());
    driver.SuspendPolling();
    device.Say("kept", clock.NowUs());
    driver.SuspendPolling();
    driver.ResumePolling();
    driver.PollAndDiscard();  // still suspended once: nothing is polled away
    EXPECT_EQ(driver.PollingSuspension(), 1);
    EXPECT_EQ(Read(4), "kept");

    driver.ResumePolling();
    driver.ResumePolling();  // never below zero
    EXPECT_EQ(driver.PollingSuspension(), 0);
    device.Say("idle", clock.NowUs());
    driver.PollAndDiscard();
    EXPECT_EQ(Read(4), "");
}

// An unplugged adapter closes the port: the link then sees a port that answers nothing.
TEST_F(CommPortDriverTest, DeadLineClosesThePort) {
    ASSERT_TRUE(driver.Open());
    port.Unplug();
    EXPECT_EQ(Read(5), "");
    EXPECT_FALSE(driver.IsOpen());
    driver.SendByte('x');
    EXPECT_FALSE(driver.Open());  // the device is gone
}
