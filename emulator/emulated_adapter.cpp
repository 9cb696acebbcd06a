/*
 * Emulates an adapter behind a pseudo-terminal. Start opens the line and a serving thread that
 * runs Serve, which reads bytes, cuts them into frames and lets AdapterCore answer each one under
 * the fault rules in force. It then sends the reply, paced to a baud rate when one is set, and
 * appends everything that happens to records. Impl's state is split between what the mutex guards,
 * which every public method locks, and what only the serving thread touches. Stop, unplug and
 * replug are atomic flags plus a wake of the serving thread; Unplug and Replug then wait on the
 * condition variable for the thread to clear their flag.
 */
#include "emulator/emulated_adapter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

#include "emulator/adapter_core.h"
#include "emulator/adapter_line.h"
#include "emulator/device_tree.h"
#include "emulator/fault_plan.h"
#include "emulator/frame_catalogue.h"
#include "emulator/pseudo_terminal.h"
#include "emulator/transcript.h"

namespace tornelvox::emulator {
namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kPacedPiece = 16;  // bytes written at once on a paced line
constexpr std::chrono::milliseconds kWriteStallLimit{2000};
// How long Unplug and Replug wait for the serving thread to clear their flag; after that they
// return regardless.
constexpr std::chrono::milliseconds kUnplugWait{2000};
// ByteTime falls back to this when no baud is set, so LineTime still gives a figure even though
// nothing is paced.
constexpr int kReferenceBaud = 115200;
// Size of handled: frames with codes outside 0 to 24 are still recorded but never counted, and
// WaitForFrames refuses such codes.
constexpr int kCodeSlots = 25;

// Frames with these codes carry a flash address, which HandleFrame turns into a page number for
// choosing fault rules.
bool HasPage(int code) {
    return code == kCodeWriteImagePage || code == kCodeWriteNamePage ||
           code == kCodeWriteParameterPage || code == kCodeReadPage;
}

}  // namespace

struct EmulatedAdapter::Impl {
    explicit Impl(AdapterConfig c) : config(std::move(c)), core(config) {}

    // Set at construction or Start, then read only.
    const AdapterConfig config;
    std::string slave_path;

    // Guarded by mutex.
    mutable std::mutex mutex;
    // Notified after each change to records, handled or the unplug and replug flags, so every
    // waiter rechecks its condition.
    mutable std::condition_variable changed;
    AdapterCore core;
    FaultPlan faults;
    std::vector<FrameRecord> records;
    // Frames handled per code, counted only after the reply has gone out, so when WaitForFrames
    // returns true the reply is already recorded.
    std::array<int, kCodeSlots> handled{};
    // Paths of the links pointing at slave_path; the list is kept across a hang-up so that
    // PlugBackIn can point them at the new node.
    std::vector<std::string> links;
    bool plugged = false;
    std::string device_tree_root;          // empty: the node is listed nowhere
    EmulatedAdapter *successor = nullptr;  // takes over the links at the next unplug

    // These flags are set by caller threads and cleared only by the serving thread; any of them
    // makes Interrupted true, which ends frame handling early.
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> unplug_requested{false};
    std::atomic<bool> replug_requested{false};
    std::string replug_link;  // guarded by mutex; empty: the links stay where they are
    bool replugged = false;   // guarded by mutex; the outcome of the last replug
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    WakePipe wake;
    std::thread thread;

    // Serving thread only.
    AdapterLine line;
    // Bytes read but not yet matched as a whole frame.
    std::vector<std::uint8_t> input;
    // When bytes last arrived; the partial-frame timeout counts from here.
    Clock::time_point last_input_at{};
    Clock::time_point rx_line_end{};   // when the last byte read has crossed the line
    Clock::time_point tx_line_free{};  // when the adapter's transmit line is free again

    std::chrono::nanoseconds ByteTime() const {
        const int baud = config.line_baud > 0 ? config.line_baud : kReferenceBaud;
        // Ten bit-times per byte, in nanoseconds: at 115200 baud, 10'000'000'000 / 115200 gives
        // 86805 ns.
        return std::chrono::nanoseconds(10'000'000'000LL / baud);
    }
    bool Paced() const { return config.line_baud > 0; }
    bool Interrupted() const { return stop_requested || unplug_requested || replug_requested; }
    void PlugBackIn();

    void Serve();
    void HangUp(const char *why);
    bool ReadInput();
    void HandleBufferedFrames();
    bool FollowedByMoreInput();
    void HandleFrame(int code, const std::vector<std::uint8_t> &frame);
    std::size_t Send(const std::vector<std::uint8_t> &bytes, const Delivery &delivery);
    std::size_t SendPaced(const std::uint8_t *data, std::size_t size);
    void RecordUnexpected(std::uint8_t byte);
    void Record(RecordKind kind, int code, std::vector<std::uint8_t> bytes, std::string note);
};

void EmulatedAdapter::Impl::Record(RecordKind kind, int code, std::vector<std::uint8_t> bytes,
                                   std::string note) {
    std::lock_guard lock(mutex);
    records.push_back({kind, code, std::move(bytes), std::move(note)});
    changed.notify_all();
}

// Consecutive stray bytes grow a single record; a frame, reply or event in between starts a new
// one.
void EmulatedAdapter::Impl::RecordUnexpected(std::uint8_t byte) {
    std::lock_guard lock(mutex);
    if (records.empty() || records.back().kind != RecordKind::kUnexpectedBytes) {
        records.push_back({RecordKind::kUnexpectedBytes, 0, {}, ""});
    }
    records.back().bytes.push_back(byte);
    changed.notify_all();
}

// Runs on the serving thread, or on the caller's thread when no serving thread runs. It takes the
// mutex itself, so it must not be called with the mutex held.
void EmulatedAdapter::Impl::HangUp(const char *why) {
    std::lock_guard lock(mutex);
    // Unplugged, with its node gone as a USB serial node goes (a replug makes the links again),
    // before the line hangs up: whoever sees the hang-up sees the adapter unplugged.
    plugged = false;
    if (successor != nullptr) {
        // Another adapter in the same socket: the node names it now. Its own lock is taken
        // inside this one only here, and it never takes ours.
        Impl &next = *successor->impl_;
        std::lock_guard next_lock(next.mutex);
        for (const std::string &link : links) {
            if (LinkTo(next.slave_path, link)) next.links.push_back(link);
        }
        // Clearing here leaves nothing for the removal loop below, so links now owned by the
        // successor stay in place.
        links.clear();
        successor = nullptr;
    }
    // The link files are removed but the list is kept, so a later replug recreates the same links
    // at the new path.
    for (const std::string &link : links) RemoveLink(link);
    if (!device_tree_root.empty()) RemoveUsbSerialEntry(device_tree_root, slave_path);
    line.HangUp();
    // Bytes of a frame cut off by the hang-up are dropped rather than matched after a replug.
    input.clear();
    records.push_back({RecordKind::kEvent, 0, {}, why});
    changed.notify_all();
}

// Serving thread: a new line, as a USB serial adapter plugged in again gets a new node; the
// links follow it (or move to the new path asked for), and the chip restarts from its flash.
void EmulatedAdapter::Impl::PlugBackIn() {
    // A line that is still up is first hung up as an unplug, so the old node and its links go
    // before the new ones appear.
    if (line.Up()) HangUp("unplugged");
    input.clear();
    // If opening fails, replugged ends false and plugged stays as HangUp left it.
    const bool opened = line.Open(wake, config.strange_line_mode);
    std::lock_guard lock(mutex);
    replugged = opened;
    if (opened) {
        slave_path = line.SlavePath();
        plugged = true;
        // A link given to Replug replaces every existing link.
        if (!replug_link.empty()) {
            for (const std::string &link : links) RemoveLink(link);
            links = {replug_link};
        }
        for (const std::string &link : links) {
            // A link or device-tree entry that cannot be made leaves the adapter plugged but
            // reports the replug as failed.
            if (!LinkTo(slave_path, link)) replugged = false;
        }
        if (!device_tree_root.empty() &&
            !AddUsbSerialEntry(device_tree_root, slave_path, config.usb_serial)) {
            replugged = false;
        }
        records.push_back({RecordKind::kEvent, 0, {}, "plugged in again; " + core.PowerCycle()});
    }
    // Cleared under the lock and followed by a notify, which releases the wait in Replug.
    replug_requested = false;
    changed.notify_all();
}

void EmulatedAdapter::Impl::Serve() {
    while (!stop_requested) {
        // Draining before the flags are read means a wake that arrives after this check still ends
        // the next wait.
        wake.Drain();
        if (stop_requested) break;
        // Unplug is served before replug. Each clears its own flag under the lock, so the waiting
        // caller sees the change with the notify.
        if (unplug_requested) {
            if (line.Up()) HangUp("unplugged");
            std::lock_guard lock(mutex);
            unplug_requested = false;
            changed.notify_all();
            continue;
        }
        if (replug_requested) {
            PlugBackIn();
            continue;
        }
        if (config.never_reads) {
            // Input stays in the line's buffers; only a stop or an unplug request wakes us.
            line.WaitForWake();
            continue;
        }
        // Frames already complete in input are served before any wait, so bytes that arrived
        // together are not held back waiting for more.
        HandleBufferedFrames();
        if (Interrupted()) continue;
        std::optional<Clock::time_point> deadline;
        // A deadline is set only for a partial frame when a timeout is configured: with 50 ms and
        // input last seen at t, the wait ends at t + 50 ms. Otherwise the wait has no limit.
        if (!input.empty() && config.partial_frame_timeout_ms > 0) {
            deadline = last_input_at + std::chrono::milliseconds(config.partial_frame_timeout_ms);
        }
        switch (line.WaitForInput(deadline)) {
            case WaitResult::kInput:
                ReadInput();
                break;
            case WaitResult::kTimeout:
                // A partial frame that never completed: its bytes fit no frame.
                for (std::uint8_t byte : input) RecordUnexpected(byte);
                input.clear();
                break;
            case WaitResult::kWoken:
                break;
            case WaitResult::kLineDown:
                HangUp("line hung up");
                break;
        }
    }
}

bool EmulatedAdapter::Impl::ReadInput() {
    // Appends up to kReadChunk bytes to input; a negative count means the line went down.
    const long got = line.ReadAvailable(input, kReadChunk);
    if (got < 0) {
        HangUp("line hung up");
        return false;
    }
    if (got == 0) return true;
    const Clock::time_point now = Clock::now();
    last_input_at = now;
    bytes_received += static_cast<std::uint64_t>(got);
    // Models arrival at line rate: the bytes start crossing at the later of now and the end of the
    // previous read. At 115200 baud, 100 bytes end about 8.7 ms after that point.
    rx_line_end = std::max(rx_line_end, now) + ByteTime() * static_cast<std::int64_t>(got);
    return true;
}

// Decides whether a handshake came in a burst: true when more bytes are already buffered or arrive
// within handshake_settle_ms.
bool EmulatedAdapter::Impl::FollowedByMoreInput() {
    if (!input.empty()) return true;
    const auto settle = Clock::now() + std::chrono::milliseconds(config.handshake_settle_ms);
    switch (line.WaitForInput(settle)) {
        case WaitResult::kInput:
            return ReadInput() && !input.empty();
        case WaitResult::kTimeout:
            return false;
        case WaitResult::kWoken:
        case WaitResult::kLineDown:
            return true;  // about to stop or hang up: no answer
    }
    return true;
}

void EmulatedAdapter::Impl::HandleBufferedFrames() {
    while (!input.empty() && !Interrupted()) {
        const FrameMatch match = MatchFrame(input.data(), input.size());
        if (match.result == MatchResult::kPartial) return;
        // Bytes that start no frame are dropped one at a time, each recorded as unexpected, until
        // a frame or partial frame lines up.
        if (match.result == MatchResult::kNone) {
            RecordUnexpected(input.front());
            input.erase(input.begin());
            continue;
        }
        const std::size_t length = std::min(match.length, input.size());
        // The arrival time subtracts the bytes that followed the frame: with 20 bytes buffered, a
        // 12-byte frame arrived 8 byte-times before rx_line_end. If the sleep is woken, the frame
        // stays in input and is matched again on the next pass.
        if (Paced()) {
            // The frame has arrived once its last byte has crossed the line.
            const auto arrived =
                rx_line_end - ByteTime() * static_cast<std::int64_t>(input.size() - length);
            if (!line.SleepUntil(arrived)) return;
        }
        const auto frame_end = input.begin() + static_cast<std::ptrdiff_t>(length);
        const std::vector<std::uint8_t> frame(input.begin(), frame_end);
        input.erase(input.begin(), frame_end);
        int code = match.code;
        // A handshake followed by more input takes its code from the core's ClassifyBurstHandshake
        // instead of from the match.
        if (code == kCodeHandshake && FollowedByMoreInput()) {
            std::lock_guard lock(mutex);
            code = core.ClassifyBurstHandshake();
        }
        HandleFrame(code, frame);
    }
}

// The record, the choice of fault rules and the core's answer all happen under one lock. Sleeping
// and sending happen after the lock is released, so public methods are not held up by a slow
// reply.
void EmulatedAdapter::Impl::HandleFrame(int code, const std::vector<std::uint8_t> &frame) {
    AdapterReply reply;
    Delivery delivery;
    {
        std::lock_guard lock(mutex);
        records.push_back({RecordKind::kFrame, code, frame, ""});
        const bool settings = code == kCodeReadSetting || code == kCodeWriteSetting;
        // The option is byte 5 of a settings frame, or -1 when the frame is not a settings frame
        // or is too short; the page is -1 for frames without an address.
        const int option = settings && frame.size() > 5 ? frame[5] : -1;
        const int page =
            HasPage(code)
                ? static_cast<int>(FrameAddress(code, frame.data(), frame.size()) / kPageSize)
                : -1;
        const std::vector<FaultRule> rules = faults.Select(code, option, page);
        reply = core.Handle(code, frame, HandlingFor(rules));
        delivery = Shape(rules, reply.bytes);
        changed.notify_all();
    }
    // A fault that unplugs sends nothing, but any core event is still recorded and the frame still
    // counts as handled.
    if (delivery.unplug) {
        HangUp("unplugged on frame");
    } else {
        bool awake = true;
        const auto wait = reply.work_time + delivery.delay;
        // The wait is the core's working time plus any fault delay; if the sleep is woken, the
        // reply is not sent and only its notes are recorded.
        if (wait.count() > 0) awake = line.SleepUntil(Clock::now() + wait);
        if (!delivery.silent && awake) {
            const std::size_t sent = Send(reply.bytes, delivery);
            std::vector<std::uint8_t> bytes(
                reply.bytes.begin(), reply.bytes.begin() + static_cast<std::ptrdiff_t>(sent));
            std::string note = delivery.notes;
            // The reply record keeps only the bytes that went out, noted as cut off when that is
            // fewer than all.
            if (sent < reply.bytes.size()) note += note.empty() ? "cut off" : ", cut off";
            Record(RecordKind::kReply, code, std::move(bytes), std::move(note));
        } else if (!delivery.notes.empty()) {
            Record(RecordKind::kReply, code, {}, delivery.notes);
        }
    }
    if (!reply.event.empty()) Record(RecordKind::kEvent, 0, {}, reply.event);
    std::lock_guard lock(mutex);
    if (code >= 0 && code < kCodeSlots) ++handled[static_cast<std::size_t>(code)];
    changed.notify_all();
}

// Sends the reply in pieces of delivery.piece bytes, or all at once when that is 0, with
// delivery.pause before each piece after the first: 40 bytes in pieces of 16 go out as 16, 16 and
// 8. A woken pause or a short write stops it, and the count actually sent is returned.
std::size_t EmulatedAdapter::Impl::Send(const std::vector<std::uint8_t> &bytes,
                                        const Delivery &delivery) {
    const std::size_t piece = delivery.piece > 0 ? delivery.piece : bytes.size();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (sent > 0 && delivery.pause.count() > 0 &&
            !line.SleepUntil(Clock::now() + delivery.pause)) {
            break;
        }
        const std::size_t size = std::min(piece, bytes.size() - sent);
        const std::size_t done = SendPaced(bytes.data() + sent, size);
        sent += done;
        if (done < size) break;
    }
    return sent;
}

std::size_t EmulatedAdapter::Impl::SendPaced(const std::uint8_t *data, std::size_t size) {
    std::size_t sent = 0;
    // The line is busy from now or from the end of what went before; within these bytes a piece
    // that went out late does not hold back the next, so they keep the line's rate on average.
    if (Paced()) tx_line_free = std::max(tx_line_free, Clock::now());
    while (sent < size) {
        std::size_t chunk = size - sent;
        if (Paced()) {
            // A piece goes out once its last byte would have crossed the line.
            chunk = std::min(chunk, kPacedPiece);
            // At 115200 baud each 16-byte piece is scheduled about 1.39 ms after the one before,
            // counted from tx_line_free rather than from when the last write finished.
            tx_line_free += ByteTime() * static_cast<std::int64_t>(chunk);
            if (!line.SleepUntil(tx_line_free)) break;
        }
        // A write that stalls past kWriteStallLimit returns short, which ends the send.
        const std::size_t done = line.WriteAll(data + sent, chunk, kWriteStallLimit);
        sent += done;
        bytes_sent += done;
        if (done < chunk) break;
    }
    return sent;
}

EmulatedAdapter::EmulatedAdapter(AdapterConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

EmulatedAdapter::~EmulatedAdapter() {
    Stop();
}

bool EmulatedAdapter::Start() {
    // A second Start while the thread runs is refused.
    if (impl_->thread.joinable()) return false;
    // If either the wake pipe or the line fails to open, both are closed again.
    if (!impl_->wake.Open() || !impl_->line.Open(impl_->wake, impl_->config.strange_line_mode)) {
        impl_->line.HangUp();
        impl_->wake.Close();
        return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->slave_path = impl_->line.SlavePath();
        impl_->plugged = true;
    }
    // Reset so that an adapter that was stopped can be started again.
    impl_->stop_requested = false;
    // The thread holds a raw Impl pointer; the destructor calls Stop, which joins the thread
    // before impl_ is destroyed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
    return true;
}

// Joins the serving thread first so nothing else touches the line, then hangs up and removes the
// links and the device-tree entry. Unlike HangUp, it also empties the link list, so a later Start
// does not recreate the links.
void EmulatedAdapter::Stop() {
    if (impl_->thread.joinable()) {
        impl_->stop_requested = true;
        impl_->wake.Wake();
        impl_->thread.join();
    }
    impl_->line.HangUp();
    impl_->wake.Close();
    std::lock_guard lock(impl_->mutex);
    impl_->plugged = false;
    for (const std::string &link : impl_->links) RemoveLink(link);
    impl_->links.clear();
    if (!impl_->device_tree_root.empty()) {
        RemoveUsbSerialEntry(impl_->device_tree_root, impl_->slave_path);
    }
}

// The node's path changes on each successful replug.
std::string EmulatedAdapter::DevicePath() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->slave_path;
}

// The link is remembered, so an unplug removes it and a replug points it at the new node.
bool EmulatedAdapter::LinkAt(const std::string &link_path) {
    std::lock_guard lock(impl_->mutex);
    if (!LinkTo(impl_->slave_path, link_path)) return false;
    impl_->links.push_back(link_path);
    return true;
}

void EmulatedAdapter::Unplug() {
    // With no serving thread, the hang-up runs at once on the caller's thread.
    if (!impl_->thread.joinable()) {
        impl_->HangUp("unplugged");
        return;
    }
    impl_->unplug_requested = true;
    impl_->wake.Wake();
    std::unique_lock lock(impl_->mutex);
    // Returns after kUnplugWait even if the serving thread has not yet cleared the flag.
    impl_->changed.wait_for(lock, kUnplugWait, [this] { return !impl_->unplug_requested; });
}

bool EmulatedAdapter::Replug(const std::string &new_link) {
    if (!impl_->thread.joinable()) return false;
    {
        std::lock_guard lock(impl_->mutex);
        // An empty new_link keeps the existing links; replugged is reset so an earlier success is
        // not reported again.
        impl_->replug_link = new_link;
        impl_->replugged = false;
    }
    impl_->replug_requested = true;
    impl_->wake.Wake();
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, kUnplugWait, [this] { return !impl_->replug_requested; });
    // False when opening or linking failed, or when the wait timed out before the thread finished.
    return impl_->replugged;
}

bool EmulatedAdapter::ListInDeviceTree(const std::string &root) {
    std::lock_guard lock(impl_->mutex);
    impl_->device_tree_root = root;
    // While unplugged, only the root is stored and true is returned; the entry is made at the next
    // replug.
    return !impl_->plugged || AddUsbSerialEntry(root, impl_->slave_path, impl_->config.usb_serial);
}

void EmulatedAdapter::PlugInAfterUnplug(EmulatedAdapter &next) {
    std::lock_guard lock(impl_->mutex);
    // Nothing moves now; the next HangUp hands this adapter's links to next.
    impl_->successor = &next;
}

void EmulatedAdapter::PowerCycle() {
    std::lock_guard lock(impl_->mutex);
    // Restarts the core from its flash without touching the line; the core's own text goes into
    // the event.
    std::string event = "power cycle; " + impl_->core.PowerCycle();
    impl_->records.push_back({RecordKind::kEvent, 0, {}, std::move(event)});
    impl_->changed.notify_all();
}

bool EmulatedAdapter::Plugged() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->plugged;
}

void EmulatedAdapter::AddFault(const FaultRule &rule) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.Add(rule);
}

void EmulatedAdapter::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.Clear();
}

std::vector<FrameRecord> EmulatedAdapter::Frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::vector<int> EmulatedAdapter::ReceivedCodes() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<int> codes;
    for (const FrameRecord &record : impl_->records) {
        if (record.kind == RecordKind::kFrame) codes.push_back(record.code);
    }
    return codes;
}

// Counts received frames of any code from records, unlike WaitForFrames, which reads handled and
// so counts only frames already answered.
int EmulatedAdapter::CountOf(int code) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(std::count_if(
        impl_->records.begin(), impl_->records.end(), [code](const FrameRecord &record) {
            return record.kind == RecordKind::kFrame && record.code == code;
        }));
}

std::vector<std::uint8_t> EmulatedAdapter::UnexpectedBytes() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::uint8_t> bytes;
    for (const FrameRecord &record : impl_->records) {
        if (record.kind == RecordKind::kUnexpectedBytes) {
            bytes.insert(bytes.end(), record.bytes.begin(), record.bytes.end());
        }
    }
    return bytes;
}

bool EmulatedAdapter::WaitForFrames(int code, int count, std::chrono::milliseconds timeout) const {
    // Counts from the last ClearRecords; returns false on timeout or for a code outside handled.
    if (code < 0 || code >= kCodeSlots) return false;
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(
        lock, timeout, [&] { return impl_->handled[static_cast<std::size_t>(code)] >= count; });
}

std::string EmulatedAdapter::Transcript() const {
    return RenderTranscript(Frames());
}

void EmulatedAdapter::ClearRecords() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
    // Both records and handled are reset, so a later WaitForFrames counts from zero.
    impl_->handled.fill(0);
}

std::vector<std::uint8_t> EmulatedAdapter::Flash() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.Flash().Bytes();
}

std::vector<std::uint8_t> EmulatedAdapter::ReadFlash(std::uint32_t address,
                                                     std::size_t size) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::uint8_t> bytes;
    // A range the flash refuses leaves bytes empty.
    impl_->core.Flash().Read(address, size, bytes);
    return bytes;
}

bool EmulatedAdapter::WriteFlash(std::uint32_t address, const std::vector<std::uint8_t> &bytes) {
    std::lock_guard lock(impl_->mutex);
    // Uses Overwrite, so bits can go from 0 to 1 without an erase.
    return impl_->core.Flash().Overwrite(address, bytes.data(), bytes.size());
}

std::uint32_t EmulatedAdapter::CheckValue() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.Flash().CheckValue();
}

std::uint32_t EmulatedAdapter::Version() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.Version();
}

bool EmulatedAdapter::InBootLoader() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.InBootLoader();
}

bool EmulatedAdapter::FirmwarePresent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.FirmwarePresent();
}

std::optional<std::uint32_t> EmulatedAdapter::Setting(int option) const {
    std::lock_guard lock(impl_->mutex);
    // The core's settings are read according to the current firmware version.
    return impl_->core.Settings().Read(option, impl_->core.Version());
}

bool EmulatedAdapter::SetSetting(int option, std::uint32_t value) {
    std::lock_guard lock(impl_->mutex);
    return impl_->core.Settings().Set(option, value);
}

// Atomic counters, read without the lock.
std::uint64_t EmulatedAdapter::BytesReceived() const {
    return impl_->bytes_received;
}

std::uint64_t EmulatedAdapter::BytesSent() const {
    return impl_->bytes_sent;
}

std::chrono::nanoseconds EmulatedAdapter::LineTime() const {
    // The time all bytes so far would take on the line, both directions together: 1000 bytes at
    // 115200 baud give about 86.8 ms.
    return impl_->ByteTime() * static_cast<std::int64_t>(impl_->bytes_received + impl_->bytes_sent);
}

}  // namespace tornelvox::emulator
