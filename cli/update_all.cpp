/*
 * Runs one adapter update per port, each on a thread of its own, and gathers their reports into
 * one output. Run checks the request, builds an AdapterRun per port, opens the logs, starts the
 * threads and sleeps in WaitForEnds. Each thread's Reporter, and its closing Finish, change that
 * adapter's row and log under the one mutex and notify changed_. Depending on json and terminal,
 * reports become JSON lines, redraws of a live table, or plain lines. Once every thread has ended
 * and been joined, Conclude combines the rows into the exit status and writes the last result or
 * table, while UpdateAllStop passes a stop on to each cancel the updates have registered.
 */
#include "cli/update_all.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "cli/adapter_log.h"
#include "cli/json_text.h"
#include "cli/progress_meter.h"
#include "firmware/firmware_update.h"
#include "firmware/state_folder.h"
#include "serial/outside_text.h"
#include "workflow/progress_estimate.h"

namespace tornelvox::cli {

namespace {

using Clock = std::chrono::steady_clock;
// A result line: the status's word and its exit code, as every command's result line has them.
nlohmann::json ResultLine(ExitStatus status) {
    // Every result line the run writes, for one adapter or for the whole run, starts from this;
    // callers add the port and other keys.
    return {{"type", "result"}, {"status", StatusName(status)}, {"exit", ToInt(status)}};
}

// The live table is drawn at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// One adapter's state for the run: its row and log change only under UpdateAllRun::mutex_, and its
// thread is joined by Run or by the destructor.
struct AdapterRun {
    AdapterRow row;
    AdapterLog log;
    Clock::time_point started;
    std::thread thread;
    // How its update ended, as `tornelvox update --port PORT` would exit; set at its end.
    ExitStatus status = ExitStatus::kUpdateFailed;
    // Plain lines: what was last said of the progress.
    int said_attempt = -1;
    std::string said_stage;
    // With said_attempt and this at -1, which no real attempt or quarter matches, the first
    // SayProgress always prints a line.
    int said_quarter = -1;
};

// "version_after": what the adapter said after its update, or null; "image_version" apart.
void AddVersionAfter(nlohmann::json &object, const AdapterResult &result) {
    // An empty version_after becomes JSON null rather than an empty string, so the key is always
    // present; image_version is added every time beside it.
    object["version_after"] = result.version_after.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(result.version_after);
    object["image_version"] = VersionText(VerNum);
}

// "cause": why a failed update failed, when it learned why.
void AddCause(nlohmann::json &object, const AdapterResult &result) {
    // The cause goes through ValidUtf8 before it enters the JSON; with no cause the key is left
    // out.
    if (!result.cause.empty()) object["cause"] = ValidUtf8(result.cause);
}

class UpdateAllRun;

// An adapter's reports, taken on its thread into the run.
class Reporter : public AdapterReport {
  public:
    // Holds references to the run and to one AdapterRun; RunAdapter builds it on that adapter's
    // own thread, which ends before either is destroyed.
    Reporter(UpdateAllRun &run, AdapterRun &adapter) : run_(run), adapter_(adapter) {}

    void Log(const std::string &text) override;
    void Say(const std::string &text) override;
    void Progress(const UpdateProgress &progress) override;
    void Step(int attempt, const std::string &step) override;
    bool OnStop(std::function<void()> cancel) override;
    bool StopRequested() const override;

  private:
    UpdateAllRun &run_;
    AdapterRun &adapter_;
};

class UpdateAllRun {
  public:
    // Missing out or err streams fall back to std::cout and std::cerr; a missing stop gets a
    // private UpdateAllStop that nothing requests, so Reporter's stop calls always have an object
    // to use.
    explicit UpdateAllRun(const UpdateAllRequest &request)
        : request_(request),
          out_(request.out != nullptr ? *request.out : std::cout),
          err_(request.err != nullptr ? *request.err : std::cerr),
          stop_(request.stop != nullptr ? request.stop : std::make_shared<UpdateAllStop>()) {}
    UpdateAllRun(const UpdateAllRun &) = delete;
    UpdateAllRun &operator=(const UpdateAllRun &) = delete;
    // Should the run end by an exception, it still waits for every adapter's thread.
    ~UpdateAllRun() {
        for (auto &run : runs_) {
            if (run->thread.joinable()) run->thread.join();
        }
    }

    int Run();

  private:
    friend class Reporter;

    void OpenLogs();
    void StartThreads();
    void RunAdapter(AdapterRun &adapter);
    void Finish(AdapterRun &adapter, const AdapterEnd &end, const std::string *error);
    void WaitForEnds();
    void SayProgress(AdapterRun &adapter);
    void SayEnd(const AdapterRun &adapter);
    void Emit(const nlohmann::json &object);
    void DrawLive(Clock::time_point now, bool force);
    int Conclude();

    const UpdateAllRequest &request_;
    std::ostream &out_;
    std::ostream &err_;
    const std::shared_ptr<UpdateAllStop> stop_;
    // unique_ptr keeps each AdapterRun at a fixed address, which the threads' lambdas and
    // Reporters hold by reference.
    std::vector<std::unique_ptr<AdapterRun>> runs_;
    // Guards every row and log, the output and what follows; the adapters' threads report
    // under it.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Count of adapters that reached Finish; WaitForEnds stops once it equals runs_.size().
    std::size_t ended_ = 0;
    // Set by any change to a row and cleared by DrawLive; it tells WaitForEnds that a redraw is
    // due.
    bool dirty_ = false;
    Clock::time_point last_draw_{};
    // How many lines the live table printed last time, so the next draw can move the cursor back
    // over them.
    std::size_t drawn_lines_ = 0;
};

// Adds the text to the adapter's log; with --json it is also emitted at once, tagged with the
// port, under the same lock so lines from different threads never interleave.
void Reporter::Log(const std::string &text) {
    std::lock_guard lock(run_.mutex_);
    adapter_.log.Add(text);
    if (run_.request_.json) {
        run_.Emit({{"type", "log"}, {"text", ValidUtf8(text)}, {"port", adapter_.row.port}});
    }
}

void Reporter::Say(const std::string &text) {
    std::lock_guard lock(run_.mutex_);
    // Splits the text at newlines so each line enters the log on its own; a text ending in "\n"
    // gives no trailing empty line, since getline stops at the end.
    std::istringstream said(text);
    for (std::string line; std::getline(said, line);) adapter_.log.AddLine(line);
    if (run_.request_.json) {
        run_.Emit({{"type", "message"}, {"text", ValidUtf8(text)}, {"port", adapter_.row.port}});
    }
}

void Reporter::Progress(const UpdateProgress &progress) {
    std::lock_guard lock(run_.mutex_);
    AdapterRow &row = adapter_.row;
    row.progress = {progress.attempt, StageName(progress.stage), progress.done, progress.total};
    row.progress_seen = true;
    // The row keeps only the latest step; it is then reported one of three ways: a JSON progress
    // line, a wake-up for the live table's redraw, or a plain line from SayProgress.
    if (run_.request_.json) {
        run_.Emit({{"type", "progress"},
                   {"attempt", progress.attempt},
                   {"stage", StageName(progress.stage)},
                   {"done", progress.done},
                   {"total", progress.total},
                   {"seconds_left", SecondsLeftJson(progress)},
                   {"port", row.port}});
    } else if (run_.request_.terminal) {
        run_.dirty_ = true;
        run_.changed_.notify_all();
    } else {
        run_.SayProgress(adapter_);
    }
}

void Reporter::Step(int attempt, const std::string &step) {
    std::lock_guard lock(run_.mutex_);
    AdapterRow &row = adapter_.row;
    // A step outside flash programming sets done and total to 0, so SayProgress prints no
    // percentage for it.
    row.progress = {attempt, step, 0, 0};
    row.progress_seen = true;
    if (run_.request_.json) return;  // the log objects say it
    if (run_.request_.terminal) {
        run_.dirty_ = true;
        run_.changed_.notify_all();
    } else {
        run_.SayProgress(adapter_);
    }
}

// Forwards to the run's one UpdateAllStop, which every adapter's update shares.
bool Reporter::OnStop(std::function<void()> cancel) {
    return run_.stop_->OnStop(std::move(cancel));
}

bool Reporter::StopRequested() const {
    return run_.stop_->Requested();
}

// Flushed after each line so a reader of --json gets every object as soon as it happens.
void UpdateAllRun::Emit(const nlohmann::json &object) {
    out_ << JsonLine(object);
    out_.flush();
}

void UpdateAllRun::OpenLogs() {
    if (request_.log_dir.empty()) return;
    std::string error;
    // The folder is created when missing; when it cannot be opened the run goes on without log
    // files.
    const int folder = OpenPrivateFolder(request_.log_dir, MissingFolders::kMake, error);
    if (folder < 0) {
        err_ << "update --all: " << error << "; the adapters' logs are not kept\n";
        return;
    }
    std::set<std::string> names;
    for (auto &run : runs_) {
        std::string name = LogFileName(run->row.port);
        // When two ports give the same file name, the later one is named from port-2, then port-3,
        // until the name is unused.
        for (int n = 2; names.count(name) != 0; ++n) {
            name = LogFileName(run->row.port + "-" + std::to_string(n));
        }
        names.insert(name);
        std::string why;
        if (!run->log.Open(folder, name, why)) {
            err_ << "update --all: cannot write " << PrintableText(request_.log_dir) << "/" << name
                 << ": " << why << "\n";
        }
    }
    // The folder descriptor is needed only while the logs are opened.
    close(folder);
}

void UpdateAllRun::RunAdapter(AdapterRun &adapter) {
    Reporter reporter(*this, adapter);
    AdapterEnd end;
    std::string error;
    bool threw = false;
    // The thread's edge: whatever the update throws ends this adapter's update alone.
    try {
        // Runs the caller's update for this port; end keeps its default status, update failed, if
        // it throws.
        end = request_.update(adapter.row.port, request_.options, reporter);
    } catch (const std::exception &exception) {
        threw = true;
        error = exception.what();
    } catch (...) {
        threw = true;
        error = "an exception of unknown type";
    }
    // Finish runs on this thread either way, so each adapter whose thread started is counted as
    // ended exactly once.
    Finish(adapter, end, threw ? &error : nullptr);
}

void UpdateAllRun::StartThreads() {
    for (auto &run : runs_) {
        AdapterRun &adapter = *run;
        // Timing starts before the thread is created, so an adapter whose thread cannot start
        // still gets its seconds.
        adapter.started = Clock::now();
        try {
            adapter.thread = std::thread([this, &adapter] { RunAdapter(adapter); });
        } catch (const std::system_error &error) {
            const std::string why = std::string("could not start its thread: ") + error.what();
            // An adapter whose thread could not start is finished here on the main thread with a
            // default end, so WaitForEnds still counts it.
            Finish(adapter, AdapterEnd{}, &why);
        }
    }
}

void UpdateAllRun::Finish(AdapterRun &adapter, const AdapterEnd &end, const std::string *error) {
    std::lock_guard lock(mutex_);
    AdapterRow &row = adapter.row;
    row.seconds = std::chrono::duration<double>(Clock::now() - adapter.started).count();
    row.result = end.result;
    const std::string last_line = adapter.log.LastSubstantiveLine();
    // The outcome starts as failed; only a success, cancelled or refused status changes it.
    row.outcome = AdapterOutcome::kFailed;
    adapter.status = error != nullptr ? ExitStatus::kUpdateFailed : end.status;
    if (error != nullptr) {
        // A thrown update's reason is the exception text, plus the log's last substantive line
        // when there is one.
        row.reason = "its update stopped on an error: " + *error;
        if (!last_line.empty()) row.reason += "; its log last said: " + last_line;
    } else if (end.status == ExitStatus::kSuccess) {
        row.outcome = AdapterOutcome::kSuccess;
    } else {
        // Its log's last words say why better than the status.
        if (end.status == ExitStatus::kCancelled) row.outcome = AdapterOutcome::kCancelled;
        if (end.status == ExitStatus::kRefused) row.outcome = AdapterOutcome::kRefused;
        // not_found is set per adapter; CombinedStatus needs it on every row to call the whole run
        // not found.
        row.not_found = end.status == ExitStatus::kNotFound;
        row.reason = last_line.empty() ? std::string(StatusName(end.status)) : last_line;
        // A failed update's cause says why better than its log's advice.
        if (row.outcome == AdapterOutcome::kFailed && !end.result.cause.empty()) {
            row.reason = end.result.cause;
        }
    }
    // Ends the adapter's log with the run's own status word and reason for it.
    adapter.log.AddLine("update --all: " + std::string(StatusName(adapter.status)) +
                            (row.reason.empty() ? "" : ": " + row.reason),
                        false);
    // A thrown update gets no per-adapter JSON line here; its status and reason still appear in
    // Conclude's adapters list.
    if (request_.json && error == nullptr) {
        nlohmann::json line = ResultLine(end.status);
        line["port"] = row.port;
        if (!row.result.address.empty()) line["address"] = row.result.address;
        if (!row.result.version_before.empty()) {
            line["version_before"] = row.result.version_before;
        }
        AddVersionAfter(line, row.result);
        AddCause(line, row.result);
        Emit(line);
    }
    if (!request_.json && !request_.terminal) SayEnd(adapter);
    // Counting the end and waking the waiter last, still under the lock, keeps WaitForEnds from
    // seeing the count before the row is complete.
    ++ended_;
    dirty_ = true;
    changed_.notify_all();
}

void UpdateAllRun::WaitForEnds() {
    std::unique_lock lock(mutex_);
    // The live table applies only on a terminal without --json; otherwise this thread just sleeps
    // until every adapter has ended.
    const bool live = request_.terminal && !request_.json;
    while (ended_ < runs_.size()) {
        if (!live) {
            changed_.wait(lock, [this] { return ended_ == runs_.size(); });
            break;
        }
        // Sleeps until something changed, then draws no more often than kRedrawInterval.
        changed_.wait(lock, [this] { return dirty_ || ended_ == runs_.size(); });
        // Example: last draw at 0 ms and a change at 100 ms: it waits until 250 ms, waking early
        // only if every adapter ends, then draws.
        const auto due = last_draw_ + kRedrawInterval;
        if (Clock::now() < due) {
            changed_.wait_until(lock, due, [this] { return ended_ == runs_.size(); });
        }
        // DrawLive may still skip this draw; Conclude forces the final one.
        DrawLive(Clock::now(), false);
    }
}

void UpdateAllRun::SayProgress(AdapterRun &adapter) {
    const AdapterProgress &progress = adapter.row.progress;
    // Example: 30 % and 45 % both give quarter 1, so only the first prints; 50 % gives 2 and
    // prints again.
    const int quarter = Percent(progress) / 25;
    if (progress.attempt == adapter.said_attempt && progress.stage == adapter.said_stage &&
        quarter == adapter.said_quarter) {
        return;
    }
    adapter.said_attempt = progress.attempt;
    adapter.said_stage = progress.stage;
    adapter.said_quarter = quarter;
    out_ << PrintableText(adapter.row.port) << ": attempt " << progress.attempt << ", "
         << PrintableText(progress.stage.substr(0, 40));
    if (progress.total > 0) out_ << " " << Percent(progress) << " %";
    out_ << "\n";
    out_.flush();
}

void UpdateAllRun::SayEnd(const AdapterRun &adapter) {
    out_ << PrintableText(adapter.row.port) << ": " << ResultInWords(adapter.row) << "\n";
    out_.flush();
}

void UpdateAllRun::DrawLive(Clock::time_point now, bool force) {
    if (!request_.terminal || request_.json) return;
    // Unless forced, draws only when something changed and kRedrawInterval has passed since the
    // last draw.
    if (!force && (!dirty_ || now - last_draw_ < kRedrawInterval)) return;
    std::vector<AdapterRow> rows;
    // Every caller holds mutex_, so the rows copied here are a consistent snapshot for LiveTable.
    for (const auto &run : runs_) rows.push_back(run->row);
    const std::vector<std::string> lines = LiveTable(rows);
    if (drawn_lines_ > 0) out_ << "\x1b[" << drawn_lines_ << "F";  // back to the table's start
    // Each line is erased before it is rewritten, so a shorter line leaves nothing of the longer
    // one it replaces.
    for (const std::string &line : lines) out_ << "\x1b[2K" << line << '\n';
    out_.flush();
    drawn_lines_ = lines.size();
    dirty_ = false;
    last_draw_ = now;
}

int UpdateAllRun::Conclude() {
    std::lock_guard lock(mutex_);
    std::vector<AdapterRow> rows;
    for (const auto &run : runs_) rows.push_back(run->row);
    // A requested stop turns any result short of every adapter succeeding into cancelled, as
    // CombinedStatus orders its checks.
    const ExitStatus status = CombinedStatus(rows, stop_->Requested());
    if (request_.json) {
        nlohmann::json adapters = nlohmann::json::array();
        for (const auto &run : runs_) {
            const AdapterRow &row = run->row;
            nlohmann::json adapter = {
                {"port", row.port}, {"status", StatusName(run->status)}, {"seconds", row.seconds}};
            if (!row.reason.empty()) adapter["reason"] = ValidUtf8(row.reason);
            if (!row.result.address.empty()) adapter["address"] = row.result.address;
            if (!row.result.version_before.empty()) {
                adapter["version_before"] = row.result.version_before;
            }
            AddVersionAfter(adapter, row.result);
            AddCause(adapter, row.result);
            adapters.push_back(std::move(adapter));
        }
        nlohmann::json result = ResultLine(status);
        // log_dir is reported even when empty.
        result["log_dir"] = request_.log_dir;
        result["adapters"] = std::move(adapters);
        Emit(result);
    } else {
        // A forced draw shows the table's last state before the final table is printed below it.
        DrawLive(Clock::now(), true);
        out_ << "\n" << FinalTable(rows);
        if (!request_.log_dir.empty())
            out_ << "Each adapter's log is in " << PrintableText(request_.log_dir) << "\n";
        out_.flush();
    }
    return ToInt(status);
}

int UpdateAllRun::Run() {
    // These checks run before any thread or log exists, so each early return leaves nothing to
    // clean up.
    if (request_.ports.empty()) {
        const std::string message =
            "No adapter found: no serial device node answered as a Tornelvox adapter.";
        if (request_.json) {
            Emit({{"type", "log"}, {"text", message}});
            Emit(ResultLine(ExitStatus::kNotFound));
        } else {
            out_ << message << "\n";
        }
        return ToInt(ExitStatus::kNotFound);
    }
    if (!request_.options.address.empty() && request_.ports.size() > 1) {
        err_ << "update --all: --address " << request_.options.address << " would give all "
             << request_.ports.size()
             << " adapters the same Bluetooth address. Update them one at a time with --port.\n";
        if (request_.json) Emit(ResultLine(ExitStatus::kBadUsage));
        return ToInt(ExitStatus::kBadUsage);
    }
    if (request_.confirm && !request_.confirm(request_.ports)) {
        // A refusal after a stop was requested is reported as cancelled rather than refused.
        const ExitStatus status =
            stop_->Requested() ? ExitStatus::kCancelled : ExitStatus::kRefused;
        if (request_.json) Emit(ResultLine(status));
        return ToInt(status);
    }
    for (const std::string &port : request_.ports) {
        auto run = std::make_unique<AdapterRun>();
        run->row.port = port;
        runs_.push_back(std::move(run));
    }
    // Logs are opened only once every AdapterRun exists, since their file names are checked
    // against each other.
    OpenLogs();
    if (!request_.json) {
        out_ << "Updating " << runs_.size() << (runs_.size() == 1 ? " adapter" : " adapters");
        if (!request_.log_dir.empty())
            out_ << "; each one's log goes to " << PrintableText(request_.log_dir);
        out_ << "\n";
        out_.flush();
    }
    {
        // The first draw is forced so the table appears before any thread reports; the lock is
        // taken because every draw holds it.
        std::lock_guard lock(mutex_);
        DrawLive(Clock::now(), true);
    }
    StartThreads();
    WaitForEnds();
    // Every thread is joined before Conclude, so no Reporter can touch a row while the final
    // output is written.
    for (auto &run : runs_) {
        if (run->thread.joinable()) run->thread.join();
    }
    return Conclude();
}

}  // namespace

// Runs each kept cancel under the stop's mutex, then drops them so none runs twice.
void UpdateAllStop::Request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    for (const auto &cancel : cancels_) cancel();
    cancels_.clear();
}

bool UpdateAllStop::Requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

// Under the same mutex as Request, so a cancel is either kept before Request runs it or run here
// after; an empty cancel is not kept.
bool UpdateAllStop::OnStop(std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    if (requested_) {
        if (cancel) cancel();
        return false;
    }
    if (cancel) cancels_.push_back(std::move(cancel));
    return true;
}

// The checks run in a fixed order; example: one success and one failure give cancelled with a stop
// requested, and update failed without one.
ExitStatus CombinedStatus(const std::vector<AdapterRow> &rows, bool stop_requested) {
    const auto any = [&rows](AdapterOutcome outcome) {
        return std::any_of(rows.begin(), rows.end(),
                           [outcome](const AdapterRow &row) { return row.outcome == outcome; });
    };
    const bool all_succeeded =
        !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const AdapterRow &row) {
            return row.outcome == AdapterOutcome::kSuccess;
        });
    if (all_succeeded) return ExitStatus::kSuccess;
    if (stop_requested) return ExitStatus::kCancelled;
    // No adapter answered at any port (a node given with --port that is missing): as update.
    if (!rows.empty() && std::all_of(rows.begin(), rows.end(),
                                     [](const AdapterRow &row) { return row.not_found; })) {
        return ExitStatus::kNotFound;
    }
    // An adapter still marked running at the end counts as failed.
    if (any(AdapterOutcome::kFailed) || any(AdapterOutcome::kRunning)) {
        return ExitStatus::kUpdateFailed;
    }
    if (any(AdapterOutcome::kCancelled)) return ExitStatus::kCancelled;
    // An empty row list also ends here, since both all_succeeded and the not-found check need at
    // least one row.
    return ExitStatus::kRefused;
}

int RunUpdateAll(const UpdateAllRequest &request) {
    // The whole run is built and run inside one try, so an exception from it ends as update failed
    // instead of leaving this function.
    try {
        UpdateAllRun run(request);
        return run.Run();
    } catch (const std::exception &error) {
        // Writing the message may throw too; the inner catch keeps RunUpdateAll from throwing.
        try {
            (request.err != nullptr ? *request.err : std::cerr)
                << "update --all stopped: " << error.what() << "\n";
        } catch (...) {
        }
    } catch (...) {
    }
    return ToInt(ExitStatus::kUpdateFailed);
}

}  // namespace tornelvox::cli
