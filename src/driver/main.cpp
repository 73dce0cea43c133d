// marl: a C preprocessor for MS-DOS sources, extended for help and
// documentation sources. The entry point only; the program is in marl_core.
#include <csignal>

#include "base/diagnostics.h"
#include "driver/startup.h"

int main(int argc, char** argv) {
    // A closed pipe is reported as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    marl::end_run(marl::run_marl(argc, argv));
}
