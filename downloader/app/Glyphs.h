// The pictures on the Send and Read buttons, drawn in code so the program needs no image files.
#pragma once

#include <QIcon>

namespace downloader {

namespace glyphs {

// A yellow lightning bolt: Send.
QIcon LightningBolt();
// A floppy disk with a pen across it: Read (the chip is read into a file).
QIcon FloppyWithPen();

}  // namespace glyphs

}  // namespace downloader
