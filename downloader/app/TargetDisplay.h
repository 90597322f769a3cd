// How the window shows the detected chip: computed from the chip's table row, so that the
// engine reports the chip and only the window knows its own layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "downloader/core/Engine.h"

namespace downloader {

// The state UpdateTargetDisplay leaves the controls in.
struct TargetDisplay {
    std::string labelText;         // LblTargetChip text: "" or the chip name
    int labelTop = 30;             // LblTargetChip top offset in GroupBox1
    bool memSizeVisible = false;   // rdoMemSize shown
    bool sendReadEnabled = false;  // btnSend and BtnRead enabled (any chip)
    // chkFastVerify enabled state; empty = leave it as it is (no chip). Its check mark is never
    // touched.
    std::optional<bool> fastVerifyEnabled;
    bool clearStatus = false;  // empty pnlVerbose (any chip); no chip leaves the status alone
};

// The display for TargetChip `code` with its row (null for 0 and codes of no row). A chip whose
// size is the user's choice shows the Code Memory group, with the label moved up to make room.
TargetDisplay DisplayForTarget(uint8_t code, const ChipInfo* chip);

}  // namespace downloader
