// The signals that end the program without asking it (SIGQUIT, SIGUSR1, SIGALRM, a crash, ...):
// the terminals' exclusive mode is given back before the signal takes its usual course, so that
// the next program to open a port the process held is not refused.
#pragma once

namespace tornelvox {

// For each signal whose default action ends the process and whose handling is still the default
// one, installs a handler that gives back the exclusive mode of every open port
// (GiveBackExclusiveModes) and then lets the signal end the process as it would have: the same
// signal, the same status, a core dump where there would have been one. Signals the program
// ignores or handles itself keep their handling, and a handler installed later replaces this one.
// Call early in main, before any port is opened.
void GiveBackPortsWhenASignalEnds();

}  // namespace tornelvox
