// The console settings that PrepareStandardStreams changed, put back. Only
// the Windows files of util/os include it.
#pragma once

namespace oxtel::util::os {

// Gives the console its code pages and output modes from before
// PrepareStandardStreams; nothing when that changed none. Called when the
// process ends, normally or by a console control event.
void RestoreConsole();

}  // namespace oxtel::util::os
