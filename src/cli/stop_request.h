// Ctrl-C, SIGTERM and SIGHUP (the terminal was closed) ask a running write to
// stop instead of killing it, so the port is closed and the device stays in
// its loader for a new attempt. A second signal ends the program at once.
#pragma once

void InstallStopHandlers();
bool StopWasRequested();
