// A folder of a test's own in the temporary folder, made with the object and removed, with
// everything in it, when the object goes. Its path is short, so that a node's path in it fits a
// port's path.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "serial/link_session.h"

namespace tornelvox::testing {

// The longest path a test puts in a folder of its own, from the "/" after the folder on, unless
// it says otherwise: a node in a device folder, "/dev/cu.usbserial-silent".
inline constexpr std::size_t kLongestPathInside = 24;

// The longest path of the window's demo node in a folder a test makes to hold the runtime
// folder: "/run/tornelvox-utility/cu.usbserial-EMULATED-2", or
// "/tornelvox-utility-UID/cu.usbserial-EMULATED-2" in a temporary folder.
inline constexpr std::size_t kLongestDemoNodePath = 48;

// A pattern for mkdtemp, BASE/PREFIX-XXXXXX. BASE is $TMPDIR when it is an absolute path of a
// folder and a path of `inside` bytes in the folder made there still fits a port's path; else
// /tmp, where it does (test suites are run with a short TMPDIR, or none).
inline std::string TemporaryPattern(const std::string &prefix,
                                    std::size_t inside = kLongestPathInside) {
    const std::string made = "/" + prefix + "-XXXXXX";
    const char *variable = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    std::string base = variable != nullptr ? variable : "";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    struct stat info {};
    if (base.empty() || base[0] != '/' || base.size() + made.size() + inside >= kPortPathSize ||
        stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        base = "/tmp";
    }
    return (base == "/" ? "" : base) + made;
}

class TemporaryFolder {
  public:
    // TemporaryPattern(prefix, inside), made.
    explicit TemporaryFolder(const std::string &prefix = "tvx",
                             std::size_t inside = kLongestPathInside) {
        std::string pattern = TemporaryPattern(prefix, inside);
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    // The folder; empty when it could not be made.
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tornelvox::testing
