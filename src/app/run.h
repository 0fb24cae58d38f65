// The assembly of the application and its run, from the process entry to the exit status.
#pragma once

namespace dornak::app {

// Exit status: 0 after an orderly quit (also SIGTERM, SIGINT) and for a start that handed its
// files to the running Dornak; 1 when the start failed (after its Error record).
int run(int argc, char** argv);

}  // namespace dornak::app
