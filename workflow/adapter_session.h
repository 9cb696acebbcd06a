// One adapter's session, put together from each layer's part: the port and its exchange
// (LinkSession), what the firmware layer learned of the adapter (FirmwareFindings), the settings'
// values (SettingsValues) and the workflows' run flags. Every action of the workflows takes the
// session it works on; two sessions share nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "firmware/address_backup.h"
#include "firmware/firmware_session.h"
#include "settings/settings_model.h"

namespace tornelvox {

// How the last update ended. kRefused: it wrote nothing, because this build may not update the
// adapter, or because no address the adapter is to keep was chosen.
enum class UpdateEnd { kNone, kSuccess, kFailure, kCancelled, kRefused };

// The pause after a failed attempt that is retried: sleeps for seconds.
void SleepBeforeRetry(unsigned seconds);

// The pause between two asks for the firmware version after an update: sleeps for pause.
void SleepBeforeVersionRead(std::chrono::milliseconds pause);

struct AdapterSession : FirmwareSession, SettingsValues {
    // Set by the update worker first thing, cleared at each of its ends. Cancel waits for it to
    // clear.
    std::atomic<bool> UpdateFirmwareRunning{false};
    // How the last update ended, as RunUpdateWorker returned it. Kept for the front ends that
    // start the worker on a thread of its own (StartUpdateWorker: the window, the command line's
    // update), which read it once the worker has ended.
    std::atomic<UpdateEnd> LastUpdateEnd{UpdateEnd::kNone};
    // The pause after a failed attempt that is retried, in seconds (3). Tests replace it. Change
    // it only while no worker runs.
    std::function<void(unsigned seconds)> RetryPause = SleepBeforeRetry;
    // The pause between two asks for the firmware version after the success end (half a
    // second). Tests replace it. Change it only while no worker runs.
    std::function<void(std::chrono::milliseconds pause)> VersionReadPause = SleepBeforeVersionRead;
    // The firmware version the adapter reported after the last update's success end; empty when
    // it could not be read or the update did not get that far. Written by the worker before its
    // end; read once the worker has ended.
    std::optional<int> VersionAfterUpdate;
    // Why the last update's last failed attempt failed, in words a person can act on ("writing
    // page 19: the adapter was unplugged"); after a failure end, why the update failed. Empty
    // when no attempt failed. Written by the worker before its end; read once it has ended.
    std::string LastFailureCause;
    // The clock the update worker times each attempt's programming steps by, for the time left
    // it reports. Tests replace it. Change it only while no worker runs.
    std::function<std::chrono::steady_clock::time_point()> ProgressClock =
        std::chrono::steady_clock::now;
    // How the update worker puts an address in the address backup, on disk before it returns
    // true (AppendAddressRecord). Tests replace it to make the write fail as a full disk does.
    // Change it only while no worker runs.
    std::function<bool(const std::string &subfolder, const AddressRecord &record,
                       std::string &error)>
        SaveAddressRecord = AppendAddressRecord;
    // Set while the Setting action's applied values are being edited: by ReadDeviceSettings;
    // cleared by the dialog when it hands them back (ClearDeviceSettingRunning, release) and by
    // ApplyDeviceSettings before it writes them (acquire).
    std::atomic<bool> bDeviceSettingRunning{false};

    // Update worker threads of this session that have finished, their front end released.
    mutable std::mutex WorkerEndsMutex;
    std::condition_variable WorkerEndsChanged;
    unsigned WorkerEndsCount = 0;  // guarded by WorkerEndsMutex
};

}  // namespace tornelvox
