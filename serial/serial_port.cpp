/*
 * Binds a LinkSession to a POSIX port over its hComm descriptor and wraps open, configure and
 * close with the session's failure bookkeeping.
 */
#include "serial/serial_port.h"

#include <cerrno>
#include <cstring>

#include "serial/posix_port.h"

namespace tornelvox {

// The port keeps a reference to hComm, so the session's descriptor and the port's open state are
// the same integer.
LinkSession::LinkSession() : port_(std::make_unique<PosixPort>(hComm)) {}

LinkSession::~LinkSession() {
    // Closing here gives back the lock and exclusive mode when a session is destroyed.
    ClosePort(*this);
}

void RecordFailure(LinkSession &link, FailReason code) {
    // kFailNone never overwrites an earlier failure code.
    if (code != kFailNone) link.FailCode = code;
}

void NoteHangup(LinkSession &link) {
    link.LineHungUp = true;
    link.HangupsSeen.fetch_add(1);
}

bool OpenPort(LinkSession &link, const char *path) {
    if (link.LinePort().IsOpen()) return true;
    // A path that does not fit is refused rather than cut short: a shortened path could name
    // another device.
    const std::size_t length = strnlen(path, kPortPathSize);
    // A length equal to kPortPathSize leaves no room for the terminator.
    if (length >= kPortPathSize) {
        RecordFailure(link, kFailPortOpen);
        link.OpenError = ENAMETOOLONG;
        return false;
    }
    std::memmove(link.ComPortName, path, length + 1);  // path may be ComPortName itself
    const int error = link.LinePort().Open(link.ComPortName);
    if (error != 0) {
        link.OpenError = error;
        RecordFailure(link, kFailPortOpen);
        return false;
    }
    return true;
}

int EffectiveBaudRate(int baud) {
    // Rates above 999999 fall back to 115200: 2000000 becomes 115200, while 921600 stays.
    return baud > 999999 ? 115200 : baud;
}

bool SetParameters(LinkSession &link, int baud) {
    const int applied = EffectiveBaudRate(baud);
    if (!link.LinePort().Configure(applied)) return false;
    link.LineBaud = applied;
    return true;
}

bool InitPort(LinkSession &link) {
    const bool opened = OpenPort(link, link.ComPortName);
    // Configuring is tried only on a port that opened, and always at 115200.
    const bool configured = opened && SetParameters(link, 115200);
    return opened && configured && link.LinePort().IsOpen();
}

void ClosePort(LinkSession &link) {
    link.LinePort().Close();
}

}  // namespace tornelvox
