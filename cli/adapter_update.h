// One adapter's update, the path `update` and `update --all` share (UpdateCheckedAdapter), and
// UpdateAdapter: one adapter of `update --all` on the thread the run gives it, a session of its
// own, the Check at its port and the update worker as `tornelvox update --port PORT --yes` runs
// them, with a front end that reports to the run. No question can be asked there: an address the
// update must be told comes from --address or --new-address, or the update erases nothing; an
// adapter whose address cannot be put in the address backup is erased only with --without-backup.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/update_all.h"
#include "workflow/adapter_session.h"
#include "workflow/check_flow.h"

namespace tornelvox::cli {

// How far one adapter's update came.
enum class AdapterStage {
    kNotFound,      // the Check found no adapter
    kNotConfirmed,  // the update was not confirmed: nothing was written
    kUpToDate,      // the adapter has the image's firmware or a later one, and no --force
    kStopped,       // a stop came before the update began
    kUpdated,       // the update worker ran to one of its ends
};

struct CheckedUpdateEnd {
    AdapterStage stage = AdapterStage::kNotFound;
    AdapterEnd end;  // the status and what was learned (version before, after, address, cause)
};

// The steps in which `update` and each adapter of `update --all` differ.
struct CheckedUpdateSteps {
    std::function<CheckResult()> check;                // the Check, logged
    std::function<void(const std::string &)> say;      // a line of the command's own
    std::function<bool(const std::string &)> confirm;  // given the version before (or ""): go on?
    // Runs the update worker on the session to its end; nullopt when a stop came first.
    std::function<std::optional<UpdateEnd>()> run;
    std::function<bool()> stop_requested;  // a stop signal was taken
};

// One adapter's way through an update, the same for `update` and every adapter of
// `update --all`: the Check, the decision that it is up to date (unless force), the
// confirmation, the update, and its result (a stop turns any end but success into cancelled).
CheckedUpdateEnd UpdateCheckedAdapter(AdapterSession &session, bool force,
                                      const CheckedUpdateSteps &steps);

AdapterEnd UpdateAdapter(const std::string &port, const AdapterUpdateOptions &options,
                         AdapterReport &report);

}  // namespace tornelvox::cli
