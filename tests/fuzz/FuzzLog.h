#pragma once

// Sends the libraries' log lines nowhere, once per process. A fuzzer writes
// thousands a second, and each cost the system log a socket call (or, with
// no log daemon, a failed connect); the lines are still formatted.
void quietLibraryLog();
