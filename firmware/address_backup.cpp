#include "firmware/address_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "firmware/line_stream.h"
#include "firmware/state_folder.h"
#include "serial/outside_text.h"

namespace tornelvox {

namespace {

constexpr char kFileName[] = "bt-address-backup.jsonl";
// Longest line read as a record: far longer than any record the program writes (whose outside
// texts are cut short), short enough to hold. A longer line is damage and is passed over.
constexpr std::size_t kLongestLine = std::size_t{16} * 1024;

std::string SystemError(const char *what, const std::string &path) {
    char reason[128];
    return std::string(what) + " " + path + ": " + strerror_r(errno, reason, sizeof reason);
}

bool WriteWhole(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the file fd, open for appending, is empty or ends with a line end.
bool EndsWithLineEnd(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size == 0) return true;
    char last = '\n';
    return pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
}

}  // namespace

namespace {

// Longest device description kept from a record: a maker's, a product's and a serial number's
// strings, each cut at kLongestDeviceText, with the words between them.
constexpr std::size_t kLongestDeviceDescription = 3 * kLongestDeviceText + 16;

std::string StringField(const nlohmann::json &object, const char *key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

std::string AddressBackupFolder(const std::string &subfolder) {
    std::string folder = StateFolder();
    if (!folder.empty() && !subfolder.empty()) folder += "/" + subfolder;
    return folder;
}

std::string AddressBackupPath(const std::string &subfolder) {
    const std::string folder = AddressBackupFolder(subfolder);
    return folder.empty() ? "" : folder + "/" + kFileName;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool AppendAddressRecord(const std::string &subfolder, const AddressRecord &record,
                         std::string &error) {
    const std::string folder = AddressBackupFolder(subfolder);
    if (folder.empty()) {
        error = "no home folder is known for this user";
        return false;
    }
    const int folder_fd = OpenPrivateFolder(folder, MissingFolders::kMake, error);
    if (folder_fd < 0) return false;

    const nlohmann::json line = {{"time", record.time},
                                 {"address", FormatBtAddress(record.address)},
                                 {"name", record.name},
                                 {"port", record.port},
                                 {"usb_serial", record.usb_serial},
                                 {"source", record.source},
                                 {"device", record.device}};
    // Bytes that are not UTF-8 (a port name, a name read from the adapter) are replaced, never
    // thrown over.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    const std::string path = folder + "/" + kFileName;
    std::string why;
    const int fd = OpenPrivateFile(folder_fd, kFileName, FileUse::kAppend, why);
    if (fd < 0) {
        error = "cannot write " + path + ": " + why;
        close(folder_fd);
        return false;
    }
    // A write torn in the middle of a line (the disk full, a crash) left the file without its
    // last line end: the record starts on a line of its own all the same, or it could never be
    // read back.
    if (!EndsWithLineEnd(fd)) text.insert(0, "\n");
    const bool written = WriteWhole(fd, text) && fsync(fd) == 0;
    if (!written) error = SystemError("cannot write", path);
    close(fd);
    // The folder too, so that a file made just now survives a power loss.
    if (written) fsync(folder_fd);
    close(folder_fd);
    return written;
}

std::vector<AddressRecord> ReadAddressRecords(const std::string &subfolder, std::size_t limit) {
    return ReadAddressBackup(subfolder, limit).records;
}

AddressBackupRead ReadAddressBackup(const std::string &subfolder, std::size_t limit) {
    AddressBackupRead backup;
    backup.path = AddressBackupPath(subfolder);
    if (backup.path.empty()) {
        backup.error = "no home folder is known for this user (set HOME or XDG_STATE_HOME)";
        return backup;
    }
    // A file that is not there was never written; one that is there and cannot be read is
    // another matter, which the caller may want to tell.
    const auto not_there = [&backup] {
        struct stat info {};
        return lstat(backup.path.c_str(), &info) != 0 && errno == ENOENT;
    };
    std::string why;
    const int folder_fd =
        OpenPrivateFolder(AddressBackupFolder(subfolder), MissingFolders::kFail, why);
    if (folder_fd < 0) {
        backup.missing = not_there();
        if (!backup.missing) backup.error = why;
        return backup;
    }
    const int fd = OpenPrivateFile(folder_fd, kFileName, FileUse::kRead, why);
    close(folder_fd);
    if (fd < 0) {
        backup.missing = not_there();
        if (!backup.missing) backup.error = why;
        return backup;
    }
    if (limit == 0) {
        close(fd);
        return backup;
    }
    // Records are appended, so the newest are the file's last: the file is read whole, line by
    // line, keeping the last `limit` read.
    std::deque<AddressRecord> newest;
    const auto take = [&](std::string_view line) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object()) return;
        const std::optional<BtAddress> address = ParseBtAddress(StringField(object, "address"));
        if (!address) return;
        AddressRecord record;
        record.address = *address;
        record.time = StringField(object, "time");
        record.name = StringField(object, "name");
        record.port = StringField(object, "port");
        record.usb_serial = StringField(object, "usb_serial");
        record.source = StringField(object, "source");
        // Shown to the user as it is: the file is theirs to edit, so it is made printable.
        record.device =
            PrintableText(StringField(object, "device").substr(0, kLongestDeviceDescription));
        newest.push_back(std::move(record));
        if (newest.size() > limit) newest.pop_front();
    };
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        backup.error = "it is not a plain file";
    } else if (!ForEachLine(fd, kLongestLine, take)) {
        backup.error = SystemError("cannot read", backup.path);
    }
    close(fd);
    backup.records.assign(std::make_move_iterator(newest.rbegin()),
                          std::make_move_iterator(newest.rend()));
    return backup;
}

std::string SavedLocalTime(const std::string &utc) {
    std::tm parsed{};
    const char *end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed);
    if (end == nullptr || *end != '\0') return utc;
    const std::time_t when = timegm(&parsed);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return utc;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string RecordedDevice(const AddressRecord &record) {
    if (!record.device.empty()) return record.device;
    if (record.usb_serial.empty()) return "";
    NodeIdentity old_record;
    old_record.listed = true;
    old_record.usb = true;
    old_record.serial = record.usb_serial;
    return DeviceDescription(old_record);
}

std::string UsbSerialNumber(const std::string &sysfs_root, const std::string &port) {
    return IdentifyNode(sysfs_root, port).serial;
}

}  // namespace tornelvox
