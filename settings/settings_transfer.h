// Reading all the adapter's settings and writing the changed ones.
#pragma once

#include <string>

#include "settings/settings_model.h"

namespace tornelvox {

class LinkSession;

// What a reading did: which settings could not be read, and why.
struct SettingsRead {
    SettingSet unread;  // their reads failed twice: their device values are fallbacks
    // The first unread setting's failure in words, the setting in front, as its second read
    // failed ("reading Hook Speed: the adapter did not answer within 1 s, twice"); empty when
    // every setting was read.
    std::string cause;
};

// Reads every setting that firmware version has over link into values' device values, each read
// retried once, logging a message for each unreadable setting and each unknown number; settings the
// firmware lacks get their fixed values. All sixteen device values are set. Says which settings
// were not read (their device values are fallbacks, not what the adapter holds) and why. Records
// nothing as the session's FailCode beyond what the exchanges record.
SettingsRead ReadAllSettings(LinkSession &link, SettingsValues &values, int version);

// What a writing did, setting by setting.
struct SettingsWritten {
    SettingSet written;  // sent, and the adapter took them
    SettingSet failed;   // their writes failed, or their values have no byte to send
    // The first failed setting's failure in words, the setting in front ("writing Hook Speed:
    // the adapter did not answer within 1 s, twice"); empty when none failed.
    std::string cause;
    bool AllWritten() const { return failed.Empty(); }
};

// Writes every setting whose applied value differs from its device value, and every one in
// write_anyway (a device value that was never read says nothing about the adapter), in writing
// order, logging a line for each. Settings that firmware version lacks are never written. Says
// which were written and which failed. Does not log the header or the verdict.
SettingsWritten WriteChangedSettings(LinkSession &link, const SettingsValues &values, int version,
                                     const SettingSet &write_anyway = {});

// WriteChangedSettings, true when no write failed.
bool ApplyChangedSettings(LinkSession &link, const SettingsValues &values, int version,
                          const SettingSet &write_anyway = {});

}  // namespace tornelvox
