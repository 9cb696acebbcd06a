// The Check's advice: what it makes of the adapter it found, as values, and the lines of the log
// that say it.
#pragma once

namespace tornelvox {

struct AdapterSession;
class FrontEnd;

// What the adapter's firmware version calls for.
enum class CheckAdvice {
    kNotFound,              // no adapter answered: nothing to advise
    kUpToDate,              // the image's version or newer: Update may still rewrite it; Setting
    kNewerFirmware,         // older, with settings: Update to the newer firmware; Setting
    kUpdateBeforeSettings,  // too old for settings: Update first
};

// An action the advice tells the user to take, named as the window's button for it.
enum class AdvisedAction { kUpdate, kSetting };

// The advice of a Check that found the adapter, in values.
struct CheckAdvised {
    CheckAdvice advice = CheckAdvice::kNotFound;
    // No version was read: an earlier update may not have finished, and Update repairs it
    // (when may_update).
    bool repair = false;
    // This build may update the adapter (ImageMayUpdateAdapter).
    bool may_update = false;
};

// The advice for the adapter session's Check found: from CurVerNum, whether its version was
// read, and whether this build may update it.
CheckAdvised AdviseOnAdapter(const AdapterSession &session, bool version_read);

// Logs the advice's lines (byte for byte as the window always showed them) and, right after each
// line that tells the user to take an action, reports it to front_end (if any) with
// ActionAdvised.
void ShowCheckAdvice(AdapterSession &session, FrontEnd *front_end, const CheckAdvised &advised);

}  // namespace tornelvox
