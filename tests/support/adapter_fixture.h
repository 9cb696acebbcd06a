// A fixture that puts an emulated adapter behind the port of a fresh adapter session for each
// test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emulated_adapter.h"
#include "firmware/address_backup.h"
#include "firmware/firmware_update.h"
#include "tests/support/connect_session.h"
#include "tests/support/environment_variable.h"
#include "tests/support/recording_window.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_constants.h"
#include "workflow/workflow.h"

namespace tornelvox::testing {

namespace emu = tornelvox::emulator;

class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session.CurVerNum = kOlderVersion;
        // Short read calls keep the silent exchanges of the fault cases cheap; every reply of
        // the unpaced emulator arrives far within them.
        session.Settings.ReadCallTimeoutMs.store(kShortReadCallMs);
        session.RetryPause = [this](unsigned seconds) { pauses_.push_back(seconds); };
        session.VersionReadPause = [this](std::chrono::milliseconds pause) {
            version_pauses_.push_back(pause);
        };
        window_ = std::make_shared<RecordingWindow>(session);
        // Every test keeps its address backups in a folder of its own, whatever its name.
        state_folder_.emplace("tornelvox-state");
        ASSERT_FALSE(state_folder_->path().empty());
        state_home_ = state_folder_->path();
        state_home_variable_.emplace("XDG_STATE_HOME", state_home_.string());
    }

    void TearDown() override {
        ClosePort(session);
        if (adapter_) adapter_->Stop();
        state_home_variable_.reset();
        state_folder_.reset();
    }

    // Starts the emulated adapter and points the utility's port at it, then asks its version
    // as a Check would (so the utility knows the adapter and its version) and forgets that
    // exchange's frames and log lines. With query_version false, the version stays unknown.
    emu::EmulatedAdapter &StartAdapter(emu::AdapterConfig config = {}, bool query_version = true) {
        adapter_ = std::make_unique<emu::EmulatedAdapter>(std::move(config));
        EXPECT_TRUE(adapter_->Start());
        EXPECT_TRUE(ConnectSession(session, adapter_->DevicePath()));
        session.QueriedAdapter = {};
        if (query_version) {
            CheckFMVersion(session);
            adapter_->ClearRecords();
            window_->Clear();
        }
        return *adapter_;
    }

    // The address backup records, newest first.
    std::vector<AddressRecord> Backup() const {
        return ReadAddressRecords(session.AddressBackupSubfolder, 100);
    }

    // The Update action, then a wait until its worker thread is wholly gone. Returns false if
    // it did not end within the timeout.
    bool RunUpdate(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const unsigned ended = UpdateWorkersEnded(session);
        StartUpdateWorker(session_, window_);
        return WaitForUpdateWorkersEnded(session, ended + 1, timeout);
    }

    // The codes of the frames the adapter received, in order.
    std::vector<int> Received() const { return adapter_->ReceivedCodes(); }

    std::string Log() const { return window_->Log(); }

    emu::EmulatedAdapter &Adapter() { return *adapter_; }

    // The adapter's session, fresh for each test; an update worker holds it too while it runs.
    std::shared_ptr<AdapterSession> session_ = std::make_shared<AdapterSession>();
    AdapterSession &session = *session_;
    std::shared_ptr<RecordingWindow> window_;
    std::vector<unsigned> pauses_;  // the pauses the worker asked for, in seconds
    // The pauses between its asks for the version after an update.
    std::vector<std::chrono::milliseconds> version_pauses_;
    std::filesystem::path state_home_;
    // XDG_STATE_HOME, the test's state folder until the test ends; a test may point it elsewhere.
    std::optional<EnvironmentVariable> state_home_variable_;

  private:
    std::optional<TemporaryFolder> state_folder_;
    std::unique_ptr<emu::EmulatedAdapter> adapter_;
};

// The name page the utility writes for an address: address, "Tornelvox(" three digits ")",
// 18 zero bytes, the rest erased.
inline std::vector<std::uint8_t> ExpectedNamePage(const std::array<unsigned char, 6> &address) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<std::uint8_t> page(kPageSize, 0xFF);
    std::memcpy(page.data(), address.data(), 6);
    std::memcpy(page.data() + 6, "Tornelvox(", 10);
    page[16] = static_cast<std::uint8_t>(kDigits[address[1] & 0x0F]);
    page[17] = static_cast<std::uint8_t>(kDigits[address[0] >> 4]);
    page[18] = static_cast<std::uint8_t>(kDigits[address[0] & 0x0F]);
    page[19] = ')';
    std::memset(page.data() + 20, 0x00, 18);
    return page;
}

inline std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

}  // namespace tornelvox::testing
