// Start-up: the order of a run, from the command line to the exit status, and
// the reset that returns every subsystem to its first state (for in-process
// harnesses that run the program more than once).
#pragma once

namespace marl {

// Runs the program; returns the exit status (a fatal error ends the run
// through end_run instead).
int run_marl(int argc, char** argv);

void reset_all();

}  // namespace marl
