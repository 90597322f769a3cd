// The toolbar pictures, drawn in code so that the program carries no image files.
#pragma once

#include <QIcon>

namespace uploader {

namespace artwork {

constexpr int GlyphSize = 24;

QIcon OpenFolderIcon();  // Send: an opening folder with an arrow leaving it
QIcon FloppyIcon();      // Read: a floppy disk
QIcon RedCrossIcon();    // Exit: a red cross
QIcon BinocularsIcon();  // Scan Port: binoculars

}  // namespace artwork

}  // namespace uploader
