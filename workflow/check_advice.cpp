// The Check's advice and the lines that say it.
#include "workflow/check_advice.h"

#include "firmware/firmware_update.h"
#include "settings/settings_model.h"
#include "workflow/adapter_session.h"
#include "workflow/front_end.h"

namespace tornelvox {

namespace {

// Below this version the settings cannot be used; the advice says to update first.
constexpr int kSettingsVersion = kSettingsMinVersion + 1;

// Logs one line that tells the user to take action, then reports it.
void Advise(AdapterSession &session, FrontEnd *front_end, const char *line, AdvisedAction action) {
    ShowMsg(session, "%s", line);
    if (front_end != nullptr) front_end->ActionAdvised(action);
}

}  // namespace

CheckAdvised AdviseOnAdapter(const AdapterSession &session, bool version_read) {
    CheckAdvised advised;
    if (session.CurVerNum >= VerNum) {
        advised.advice = CheckAdvice::kUpToDate;
    } else if (session.CurVerNum >= kSettingsVersion) {
        advised.advice = CheckAdvice::kNewerFirmware;
    } else {
        advised.advice = CheckAdvice::kUpdateBeforeSettings;
    }
    advised.repair = !version_read;
    advised.may_update = ImageMayUpdateAdapter(session);
    return advised;
}

void ShowCheckAdvice(AdapterSession &session, FrontEnd *front_end, const CheckAdvised &advised) {
    constexpr const char *kClickUpdate = " Click \"Update\" to update firmware.\n";
    constexpr const char *kClickSetting = " Click \"Setting\" to set parameters.\n";
    switch (advised.advice) {
        case CheckAdvice::kNotFound:
            return;
        case CheckAdvice::kUpToDate:
            ShowMsg(session, "\n You have the latest or newer firmware.\n");
            Advise(session, front_end, kClickUpdate, AdvisedAction::kUpdate);
            Advise(session, front_end, kClickSetting, AdvisedAction::kSetting);
            break;
        case CheckAdvice::kNewerFirmware:
            ShowMsg(session, "\n There is newer firmware available.\n");
            Advise(session, front_end, kClickUpdate, AdvisedAction::kUpdate);
            Advise(session, front_end, kClickSetting, AdvisedAction::kSetting);
            ShowMsg(session, "\n");
            break;
        case CheckAdvice::kUpdateBeforeSettings:
            ShowMsg(session, "\n There is newer firmware available.\n");
            Advise(session, front_end, kClickUpdate, AdvisedAction::kUpdate);
            ShowMsg(session, " Update firmware before set parameters.\n");
            ShowMsg(session, "\n");
            break;
    }
    if (advised.repair) {
        // An adapter that answers the probe but reports no version usually lost its firmware
        // to an update that never finished.
        ShowMsg(session,
                " The adapter answered but reported no firmware version: an earlier update may "
                "not have finished.\n");
        if (advised.may_update) {
            Advise(session, front_end, " Click \"Update\" to repair it.\n", AdvisedAction::kUpdate);
        }
    }
    if (!advised.may_update) {
        ShowMsg(session,
                " This build carries no vendor firmware image: it cannot update this adapter.\n");
    }
}

}  // namespace tornelvox
