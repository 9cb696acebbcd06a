#include "serial/ending_signals.h"

#include <signal.h>

#include <cerrno>

#include "serial/posix_port.h"

namespace tornelvox {

namespace {

// Every signal whose default action ends the process, but for SIGKILL, which cannot be caught.
// The real-time signals are added by their range.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Only async-signal-safe calls. The handling was reset to the default as the handler started
// (SA_RESETHAND): the signal raised again is taken as soon as the handler returns, and a fault
// that returns to its instruction meets the default handling there.
extern "C" void GiveBackAndEnd(int signal_number) {
    const int saved_errno = errno;
    GiveBackExclusiveModes();
    raise(signal_number);
    errno = saved_errno;
}

void TakeOver(int signal_number) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) != 0) return;
    if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = GiveBackAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void GiveBackPortsWhenASignalEnds() {
    for (const int signal_number : kEndingSignals) TakeOver(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        TakeOver(signal_number);
    }
}

}  // namespace tornelvox
