// The program once its window exists: the termination signals take the window's own way out,
// and the event loop runs until the window has closed.
#pragma once

namespace uploader {

class TFrmMain;

// Shows the window and runs the application's event loop. Returns the exit code: 0 after a
// close (a signal with no workflow running is one), 1 when a signal broke a workflow off (its
// report goes to stderr).
int RunWindow(TFrmMain& window);

}  // namespace uploader
