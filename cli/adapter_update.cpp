#include "cli/adapter_update.h"

#include <algorithm>
#include <memory>

#include "cli/cli_front_end.h"
#include "cli/commands.h"
#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "workflow/check_flow.h"
#include "workflow/update_flow.h"

namespace tornelvox::cli {

namespace {

// The workflows' front end for one adapter of the run: its log and progress go to the run.
class AdapterFrontEnd : public FrontEnd {
  public:
    AdapterFrontEnd(AdapterReport &report, AddressChoice choice, ImageVerification verification)
        : report_(report), choice_(choice), verification_(verification) {}

    void AddMessage(const std::string &text) override { report_.Log(text); }
    AddressAnswer AskForAddress(const AddressQuestion &question) override {
        std::string said;
        const AddressAnswer answer = AnswerWithoutAsking(question, choice_, said);
        if (!said.empty()) report_.Say(said);
        return answer;
    }
    bool EraseWithoutBackup(const UnsavedAddressQuestion &question) override {
        std::string said;
        const bool erase = EraseWithoutBackupUnasked(question, choice_, said);
        if (!said.empty()) report_.Say(said);
        return erase;
    }
    void ReportProgress(const UpdateProgress &progress) override { report_.Progress(progress); }
    void ReportAttemptStep(int attempt, const std::string &step) override {
        report_.Step(attempt, step);
    }
    ImageVerification UpdateVerification() const override { return verification_; }

  private:
    AdapterReport &report_;
    const AddressChoice choice_;
    const ImageVerification verification_;
};

// Routes the session's log to the front end while the update runs, and nowhere after it: the
// front end refers to the run's report, which ends with the update.
class RoutedMessages {
  public:
    RoutedMessages(AdapterSession &session, std::shared_ptr<FrontEnd> front_end)
        : session_(session) {
        RouteMessagesTo(session_, std::move(front_end));
    }
    RoutedMessages(const RoutedMessages &) = delete;
    RoutedMessages &operator=(const RoutedMessages &) = delete;
    ~RoutedMessages() { RouteMessagesTo(session_, nullptr); }

  private:
    AdapterSession &session_;
};

AdapterEnd Cancelled(AdapterReport &report, AdapterResult result) {
    report.Say("Cancelled.\n");
    return {ExitStatus::kCancelled, std::move(result)};
}

}  // namespace

AdapterEnd UpdateAdapter(const std::string &port, const AdapterUpdateOptions &options,
                         AdapterReport &report) {
    // The program checked --address before the run began; a caller that did not hears why.
    std::string complaint;
    const std::optional<AddressChoice> choice =
        AddressChoiceOf(options.address, options.new_address, options.without_backup, complaint);
    if (!choice) {
        report.Say(complaint);
        return {ExitStatus::kBadUsage, {}};
    }
    auto session = std::make_shared<AdapterSession>();
    if (!options.device_dir.empty()) session->Settings.DeviceDirectory = options.device_dir;
    auto front_end = std::make_shared<AdapterFrontEnd>(
        report, *choice,
        options.verify_all ? ImageVerification::kWholeImage : ImageVerification::kCheckValue);
    const RoutedMessages routed(*session, front_end);

    if (report.StopRequested()) return Cancelled(report, {});
    CheckedUpdateSteps steps;
    steps.check = [&] { return RunCheckAt(*session, port); };
    steps.say = [&](const std::string &text) { report.Say(text); };
    steps.confirm = [](const std::string &) { return true; };  // the run confirmed them all
    steps.run = [&]() -> std::optional<UpdateEnd> {
        // The Update action as the worker expects it; a stop clears the run flag, which the
        // worker looks at between its steps, and it goes on to its cancel end.
        session->ThreadRunning.store(true);
        // The stop may come after this update has ended and its session has gone.
        const auto cancel = [weak = std::weak_ptr<AdapterSession>(session)] {
            if (const auto running = weak.lock()) running->ThreadRunning.store(false);
        };
        if (!report.OnStop(cancel)) return std::nullopt;
        return RunUpdateWorker(*session, front_end);
    };
    steps.stop_requested = [&] { return report.StopRequested(); };
    const CheckedUpdateEnd checked = UpdateCheckedAdapter(*session, options.force, steps);
    if (checked.end.status == ExitStatus::kCancelled) {
        return Cancelled(report, checked.end.result);
    }
    return checked.end;
}

CheckedUpdateEnd UpdateCheckedAdapter(AdapterSession &session, bool force,
                                      const CheckedUpdateSteps &steps) {
    CheckedUpdateEnd checked;
    AdapterResult &result = checked.end.result;
    const CheckResult check = steps.check();
    if (!check.found) {
        checked.end.status = ExitStatus::kNotFound;
        return checked;
    }
    if (check.version_read) result.version_before = VersionText(session.CurVerNum);
    if (check.version_read && session.CurVerNum >= VerNum && !force) {
        steps.say(NothingToUpdateText(session.ComPortName, result.version_before));
        result.version_after = result.version_before;
        checked.stage = AdapterStage::kUpToDate;
        checked.end.status = ExitStatus::kSuccess;
        return checked;
    }
    if (!steps.confirm(result.version_before)) {
        checked.stage = AdapterStage::kNotConfirmed;
        checked.end.status = ExitStatus::kRefused;
        return checked;
    }
    const std::optional<UpdateEnd> end = steps.run();
    if (!end) {
        checked.stage = AdapterStage::kStopped;
        checked.end.status = ExitStatus::kCancelled;
        return checked;
    }
    checked.stage = AdapterStage::kUpdated;
    checked.end.status = StatusOfUpdateEnd(*end, steps.stop_requested());
    if (*end == UpdateEnd::kSuccess) {
        result.address = FormatBtAddress(session.BT_ADD);
    }
    // What the adapter said after the update, never the image's version.
    if (session.VersionAfterUpdate) result.version_after = VersionText(*session.VersionAfterUpdate);
    if (*end == UpdateEnd::kFailure) result.cause = session.LastFailureCause;
    return checked;
}

}  // namespace tornelvox::cli
