// `tornelvox addresses`: the address backup's records, newest first, with the time each was saved,
// the port and device it was saved from and the address, so that an adapter's own address can be
// found without opening the file. The file is the user's and may have been edited: every text of
// a record is cut short and shown printable.

#include <algorithm>
#include <array>
#include <vector>

#include "cli/commands.h"
#include "cli/text_cut.h"
#include "firmware/address_backup.h"
#include "serial/outside_text.h"

namespace tornelvox::cli {

namespace {

// At most this many records are shown, the newest.
constexpr std::size_t kMostRecords = 1000;
// A record's texts are cut to these many bytes: far longer than any the program writes.
constexpr std::size_t kLongestPort = 256;
constexpr std::size_t kLongestText = 64;
constexpr std::size_t kLongestDevice = 160;

// The record with each of its texts cut short.
AddressRecord Bounded(AddressRecord record) {
    record.time = CutAt(record.time, kLongestText);
    record.name = CutAt(record.name, kLongestText);
    record.port = CutAt(record.port, kLongestPort);
    record.usb_serial = CutAt(record.usb_serial, kLongestText);
    record.source = CutAt(record.source, kLongestText);
    record.device = CutAt(record.device, kLongestDevice);
    return record;
}

nlohmann::json RecordJson(const AddressRecord &record) {
    return {{"time", record.time},    {"address", FormatBtAddress(record.address)},
            {"port", record.port},    {"device", RecordedDevice(record)},
            {"name", record.name},    {"usb_serial", record.usb_serial},
            {"source", record.source}};
}

// One line per record under a heading, in columns parted by two spaces.
std::string RecordTable(const std::vector<AddressRecord> &records) {
    std::vector<std::array<std::string, 4>> lines = {{"SAVED", "ADDRESS", "PORT", "DEVICE"}};
    for (const AddressRecord &record : records) {
        const std::string device = RecordedDevice(record);
        lines.push_back({PrintableText(SavedLocalTime(record.time)),
                         FormatBtAddress(record.address), PrintableText(record.port),
                         device.empty() ? "-" : PrintableText(device)});
    }
    std::array<std::size_t, 4> widths{};
    for (const auto &cells : lines) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths[i] = std::max(widths[i], cells[i].size());
        }
    }
    std::string table;
    for (const auto &cells : lines) {
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
            table += cells[i] + std::string(widths[i] - cells[i].size() + 2, ' ');
        }
        table += cells.back() + "\n";
    }
    return table;
}

}  // namespace

ExitStatus RunAddressesCommand(RunContext &context) {
    Output &output = context.output;
    // It reads no node: an option that names one would be taken for working.
    for (const char *given : {!context.options.port.empty() ? "--port" : nullptr,
                              !context.options.device_dir.empty() ? "--device-dir" : nullptr}) {
        if (given == nullptr) continue;
        output.Complain(std::string(given) +
                        " does not apply to addresses: it lists the address backup only.\n");
        EmitResult(output, ExitStatus::kBadUsage);
        return ExitStatus::kBadUsage;
    }
    AddressBackupRead backup = ReadAddressBackup("", kMostRecords + 1);
    const std::string shown_path = PrintableText(backup.path);
    if (!backup.error.empty()) {
        output.Complain("Cannot read the address backup" +
                        (backup.path.empty() ? std::string() : " " + shown_path) + ": " +
                        PrintableText(backup.error) + "\n");
        EmitResult(output, ExitStatus::kNotFound, {{"path", backup.path}});
        return ExitStatus::kNotFound;
    }
    const bool more = backup.records.size() > kMostRecords;
    if (more) backup.records.resize(kMostRecords);
    for (AddressRecord &record : backup.records) record = Bounded(std::move(record));

    if (output.Mode() == OutputMode::kJson) {
        nlohmann::json records = nlohmann::json::array();
        for (const AddressRecord &record : backup.records) records.push_back(RecordJson(record));
        EmitResult(output, ExitStatus::kSuccess,
                   {{"path", backup.path}, {"addresses", std::move(records)}, {"more", more}});
        return ExitStatus::kSuccess;
    }
    if (backup.missing) {
        output.Say("No address backup at " + shown_path +
                   ": no records (no update has saved an address yet).\n");
    } else if (backup.records.empty()) {
        output.Say("The address backup " + shown_path + " holds no records.\n");
    } else {
        output.Say(
            "The address backup " + shown_path + ", newest first:\n" + RecordTable(backup.records) +
            (more ? "Only the newest " + std::to_string(kMostRecords) + " are shown.\n" : ""));
    }
    return ExitStatus::kSuccess;
}

}  // namespace tornelvox::cli
