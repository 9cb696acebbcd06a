// The state of each adapter's update under `update --all`, and the tables that show it: a live
// one while the updates run and the final one after them.
#pragma once

#include <string>
#include <vector>

namespace tornelvox::cli {

// How far an adapter's update has come, as its last progress report said.
struct AdapterProgress {
    int attempt = 0;
    // "erasing", "writing", "verifying"; outside programming the attempt's step in words
    // ("entering the boot loader", "waiting to retry"), which has no count (total 0)
    std::string stage;
    int done = 0;
    int total = 0;
};

// What an adapter's update ended with; fields it could not learn stay empty.
struct AdapterResult {
    std::string address;
    std::string version_before;
    std::string version_after;
    // Why the update failed, in words a person can act on: its last failed attempt's cause.
    std::string cause = {};
};

enum class AdapterOutcome { kRunning, kSuccess, kFailed, kRefused, kCancelled };

struct AdapterRow {
    std::string port;
    AdapterProgress progress;
    bool progress_seen = false;
    AdapterResult result;
    AdapterOutcome outcome = AdapterOutcome::kRunning;
    std::string reason;      // why it failed, was refused or cancelled, in words
    bool not_found = false;  // failed because no adapter answered at its port
    double seconds = 0;      // from its start to its end
};

// "running", or the word of the exit status an outcome ends with: "success", "update-failed",
// "refused", "cancelled".
const char *OutcomeWord(AdapterOutcome outcome);

// The stage's share done, 0 to 100.
int Percent(const AdapterProgress &progress);

// "success", or the outcome with its reason: "refused: ..."; "not-found: ..." when no adapter
// answered at the port.
std::string ResultInWords(const AdapterRow &row);

// The live table, a line per adapter no wider than an ordinary terminal: port, attempt, stage
// and percentage (a step without a count shows none), or the outcome once ended.
std::vector<std::string> LiveTable(const std::vector<AdapterRow> &rows);

// The table after every update ended: port, address, version before and after, time, result.
std::string FinalTable(const std::vector<AdapterRow> &rows);

}  // namespace tornelvox::cli
