// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the slave by its path, the test plays the device on the master side.
// Each test runs in a scratch folder of its own, since a short read rewrites
// the serial error log in the current directory.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "scratch_folder.h"
#include "serial_device.h"
#include "serial_port.h"
#include "traffic_history.h"

class PtyPortTest : public InScratchFolder {
  protected:
    void SetUp() override {
        InScratchFolder::SetUp();
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        slavePath_ = ttyname(slave_);
        ResetHistories();
    }

    void TearDown() override {
        ComCloseAll();
        CloseMaster();
        ::close(slave_);
        SetLocalTimeSource({});
        ResetHistories();
        InScratchFolder::TearDown();
    }

    static void ResetHistories() {
        for (int port = 1; port <= kComPortCount; ++port)
            ComTrafficHistory(port) = TrafficHistory{};
    }

    // Opens the slave through the port table; the number it got.
    int OpenPort() {
        int port = 0;
        EXPECT_EQ(ComOpenPath(slavePath_, &port), 0);
        return port;
    }

    // Opens the slave as a device of its own, outside the port table;
    // nullptr (the system's reason in the test's log) when it is refused.
    std::unique_ptr<SerialDevice> OpenDevice() {
        std::string failure;
        std::unique_ptr<SerialDevice> device = OpenSerialDevice(slavePath_, &failure);
        if (!device) ADD_FAILURE() << slavePath_ << ": " << failure;
        return device;
    }

    void DeviceSends(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the device got, up to `count` bytes, waiting at most a second.
    std::string DeviceReceives(std::size_t count) {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        while (got.size() < count && ::poll(&p, 1, 1000) == 1) {
            char byte = 0;
            if (::read(master_, &byte, 1) != 1) break;
            got += byte;
        }
        return got;
    }

    // Until the port has `count` bytes waiting (pseudo-terminals pass data on
    // a little later), at most a second.
    void AwaitWaiting(int port, int count) {
        for (int turn = 0; turn < 100 && ComBytesWaiting(port) < count; ++turn) {
            ::usleep(10'000);
        }
        ASSERT_EQ(ComBytesWaiting(port), count);
    }

    // The device vanishes: the pty hangs up.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    int master_ = -1;
    int slave_ = -1;  // kept open to look at the terminal settings
    std::string slavePath_;
};
