#include "downloader/app/TargetDisplay.h"

namespace downloader {

namespace {

constexpr int LabelTop = 30;
constexpr int LabelTopAboveChoice = 15;  // room for the Code Memory group below the label

}  // namespace

TargetDisplay DisplayForTarget(uint8_t code, const ChipInfo* chip) {
    TargetDisplay display;
    display.sendReadEnabled = code != 0;
    if (code == 0) return display;  // label empty at 30, group hidden, rest unchanged

    const bool fromChoice = chip != nullptr && chip->sizeFromChoice;
    display.memSizeVisible = fromChoice;
    display.labelTop = fromChoice ? LabelTopAboveChoice : LabelTop;
    display.labelText = chip != nullptr ? chip->name : "";
    display.clearStatus = true;
    display.fastVerifyEnabled = chip == nullptr || chip->fastVerify;
    return display;
}

}  // namespace downloader
