// The application shell: starts the utility, shows the main window and ends the process when
// that window closes.
#pragma once

#include <QObject>

namespace tornelvox {

// The application's delegate: says whether closing the main window ends the application, and
// is the context the start-up's one-shot work runs in. Holds no data.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // Closing the main window ends the application.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};

// Creates the application (or uses the one that already exists), shows the main window and runs
// the event loop until the application ends, then ends the process with the loop's status. The
// program's own options are read first (demo_options.h): --help and --version print and end the
// process with 0, a wrong option with 2, before any window; Qt's standard options go to Qt. In
// the demo mode the emulated adapter runs inside the process, the title says so, and once the
// window is shown one line "Emulated adapter at PATH" goes to stdout. SIGTERM and SIGINT end the
// program with status 0, during an update after its cancel end (stop_signals.h). Never returns: the
// process ends without running static destructors, because a detached worker may still be running
// and nothing waits for it.
[[noreturn]] void ApplicationMain(int argc, char **argv);

}  // namespace tornelvox
