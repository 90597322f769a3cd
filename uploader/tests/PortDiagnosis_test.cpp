// The scan tells the view why each COM button it disables cannot be used.
#include <gmock/gmock.h>

#include "uploader/tests/EngineFixture.h"

using namespace uploader;

namespace {

// An in-memory port that refuses some names the way the real port does.
class RefusingPort : public serial::MemoryPort {
public:
    using serial::MemoryPort::MemoryPort;
    // Throws the configured failure before the in-memory open runs, so a refused name never
    // reaches the base port, while names absent from refusals open as usual.
    void Open(const std::string& name, const serial::LineSettings& settings) override {
        auto it = refusals.find(name);
        if (it != refusals.end()) throw serial::PortOpenError(name, it->second, "system text");
        serial::MemoryPort::Open(name, settings);
    }
    // Keyed by device name, and each entry chooses the OpenFailure carried by the thrown
    // PortOpenError.
    std::map<std::string, serial::OpenFailure> refusals;
};

TEST(PortDiagnosis, ScanNamesDeviceAndReasonOfEachDisabledButton) {
    serial::VirtualClock clock;
    RefusingPort port(clock);
    port.AddDevice("/dev/ttyOK", nullptr);
    port.refusals = {{"/dev/ttyDENIED", serial::OpenFailure::PermissionDenied},
                     {"/dev/ttyBUSY", serial::OpenFailure::InUse}};
    RecordingView view;
    // The fourth button has an empty device name, which the table below expects disabled as
    // NotFound with no device.
    TEngine engine(port, clock, view, {"/dev/ttyOK", "/dev/ttyDENIED", "/dev/ttyBUSY", ""});
    // The checks below rely on FormCreate having filled comEnabled and comDiagnosis for all four
    // buttons.
    engine.FormCreate();

    using serial::OpenFailure;
    struct Row {
        bool enabled;
        std::string device;
        OpenFailure reason;
        std::string text;
    };
    const std::array<Row, 4> expected{{
        {true, "/dev/ttyOK", OpenFailure::None, ""},
        {false, "/dev/ttyDENIED", OpenFailure::PermissionDenied,
         "permission denied: add your user to the 'dialout' group, then log in again"},
        {false, "/dev/ttyBUSY", OpenFailure::InUse, "in use by another program"},
        {false, "", OpenFailure::NotFound, "no serial port behind this button"},
    }};
    // Row i is button i, reported as "Com i+1" in failure traces.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("Com " + std::to_string(i + 1));
        EXPECT_EQ(view.comEnabled[i], expected[i].enabled);
        EXPECT_EQ(view.comDiagnosis[i].device, expected[i].device);
        EXPECT_EQ(view.comDiagnosis[i].reason, expected[i].reason);
        EXPECT_EQ(view.comDiagnosis[i].text, expected[i].text);
    }

    // A device that vanished is reported by the port's own text.
    serial::MemoryPort plain(clock);
    RecordingView plainView;
    // No device was added to this port, so opening /dev/gone fails inside the port itself, and its
    // message is passed on unchanged with reason Other.
    TEngine other(plain, clock, plainView, {"/dev/gone", "", "", ""});
    other.FormCreate();
    EXPECT_FALSE(plainView.comEnabled[0]);
    EXPECT_EQ(plainView.comDiagnosis[0].reason, OpenFailure::Other);
    EXPECT_EQ(plainView.comDiagnosis[0].text, "Cannot open /dev/gone: no such device");
}

}  // namespace
