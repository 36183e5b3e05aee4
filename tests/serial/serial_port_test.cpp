/*
 * Drives the numbered port table and the serial device beneath it on a Linux system, mostly
 * through a pseudo-terminal whose master end the test plays as the device. What a port writes is
 * read back at the master, what the master sends is read through the port, and settings are
 * checked on a second descriptor of the same slave. The table and its histories outlive a single
 * test, so the fixture closes every port and clears every history between tests. Across the cases
 * an open answers 0 for success, 1 for a number out of range, 2 for a slot already open and 3 for
 * a device that could not be opened.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "port.h"
#include "pty_port.h"
#include "serial_device.h"

namespace {

using namespace std::chrono_literals;

TEST(ComPortTable, OutOfRangeAndClosedPortsAreRefused) {
    // Histories belong to the process, not to a test, and this test has no fixture to clear them;
    // without this, bytes left on port 5 could fail the check for an empty receive history below.
    ComTrafficHistory(5) = TrafficHistory{};
    for (const int port : {0, -3, 257}) EXPECT_EQ(ComOpen(port), 1) << port;
    // Port 5 joins only this second loop: it is a valid number that is merely closed, so opening
    // it would go on to the system instead of being refused by range.
    for (const int port : {0, -3, 257, 5}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(ComClose(port), 1);
        EXPECT_EQ(ComSetting(port, COM_SETTING_OPEN), 1);
        EXPECT_EQ(ComSetReadTimeout(port, 50), 1);
        EXPECT_EQ(ComSetWriteTimeout(port), 1);
        EXPECT_EQ(ComBytesWaiting(port), 0);
        EXPECT_EQ(ComWaitInput(port, 0), ComWaitResult::NotOpen);
        EXPECT_FALSE(ComLineLost(port));
        char buffer[4] = {};
        EXPECT_EQ(ComRead(port, buffer, 4), 0);
    }
    // A read that never happened is not a short read.
    EXPECT_EQ(ComTrafficHistory(5).ReceiveHistory(), "");
    // Numbers out of range have no history of a port: what is done there
    // reaches no other number.
    for (const int port : {0, -3, 257}) {
        SCOPED_TRACE(port);
        ComTrafficHistory(port).RecordWrite("x", 1);
        EXPECT_EQ(ComTrafficHistory(port).SendHistory(), "");
    }
    // The two ends of the valid range are looked at because a number forced into range would land
    // there: 0 and -3 on the first port, 257 on the last.
    EXPECT_EQ(ComTrafficHistory(1).SendHistory(), "");
    EXPECT_EQ(ComTrafficHistory(kComPortCount).SendHistory(), "");
}

TEST(ComPortTable, WhatIsNoSerialDeviceIsRefusedByTheOs) {
    EXPECT_EQ(ComDevicePath(256), "");
    // 256 is in range but has no path yet, so the answer is 3 and not the 1 that an invalid number
    // gets.
    EXPECT_EQ(ComOpen(256), 3);
    EXPECT_EQ(ComOpenFailure(), "port 256 has no device on this system");
    EXPECT_EQ(ComClose(256), 1);
    const struct {
        const char* path;
        const char* failure;
    } cases[] = {
        {"/dev/null", "/dev/null: not a serial port"},
        {"/no/such/device", "/no/such/device: No such file or directory"},
        {"", "port 256 has no device on this system"},
    };
    // With nothing open, each path is tried in slot 256. The empty path therefore fails with the
    // text for a port that has no device, naming that slot. The close afterwards answers 1, since
    // a refused open must not leave a slot occupied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int port = 0;
        EXPECT_EQ(ComOpenPath(c.path, &port), 3);
        EXPECT_EQ(ComOpenFailure(), c.failure);
        EXPECT_EQ(ComClose(port), 1);
    }
    // A refusal by range also replaces the failure text, so the reason of the previous open does
    // not linger.
    EXPECT_EQ(ComOpen(300), 1);
    EXPECT_EQ(ComOpenFailure(), "port 300 is not between 1 and 256");
}

TEST_F(PtyPortTest, PathTakesTheHighestFreeSlotAndDoubleOpenKeepsTheFirstHandle) {
    const int port = OpenPort();
    EXPECT_EQ(port, 256);
    EXPECT_EQ(ComDevicePath(256), slavePath_);
    // The second open answers 2 and must leave the first handle alone, which the write that still
    // reaches the device shows.
    EXPECT_EQ(ComOpen(256), 2);
    EXPECT_EQ(ComWrite(256, "x", 1), 1);
    EXPECT_EQ(DeviceReceives(1), "x");
    EXPECT_EQ(ComClose(256), 0);
    EXPECT_EQ(ComClose(256), 1);
    // Closing also forgets the path the slot was given; otherwise a later open by number would
    // reach a device chosen by an earlier caller.
    EXPECT_EQ(ComDevicePath(256), "");
}

// Two devices written at once: each port's line has its own history, and
// each thread learns why its own open failed.
TEST_F(PtyPortTest, PortsKeepTheirOwnHistoryAndThreadsTheirOwnOpenFailure) {
    int master2 = -1, slave2 = -1;
    ASSERT_EQ(openpty(&master2, &slave2, nullptr, nullptr, nullptr), 0);
    const std::string secondPath = ttyname(slave2);
    // The text is kept per thread and earlier tests ran on this one, so it may not be empty. The
    // later check compares with this copy instead of with an empty string.
    const std::string failureBefore = ComOpenFailure();  // an earlier test's, if any
    ComOpening first, second, refused;
    std::string failureSeenByOpener;
    std::thread opener([&] {
        first = ComOpenDevice(slavePath_);
        refused = ComOpenDevice(slavePath_);
        // The failure inside the returned opening and the thread's own failure text are separate:
        // this call changes the latter, while refused.failure keeps the reason of the open before
        // it. Only refused.port is overwritten.
        EXPECT_EQ(ComOpenPath("/no/such/device", &refused.port), 3);
        failureSeenByOpener = ComOpenFailure();
    });
    // Runs at the same time as the opener, so either thread may get slot 256; the test can only
    // ask that the two numbers differ.
    second = ComOpenDevice(secondPath);
    opener.join();
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    EXPECT_NE(first.port, second.port);
    EXPECT_EQ(refused.failure, slavePath_ + ": in use by another program");
    EXPECT_EQ(failureSeenByOpener, "/no/such/device: No such file or directory");
    EXPECT_EQ(ComOpenFailure(), failureBefore) << "another thread's failure";

    const std::shared_ptr<SerialPort> one = ComPort(first.port);
    const std::shared_ptr<SerialPort> two = ComPort(second.port);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->Path(), slavePath_);
    EXPECT_EQ(one->Write("A", 1), 1);
    EXPECT_EQ(two->Write("B", 1), 1);
    EXPECT_EQ(one->History().SendHistory(), "A\n");
    EXPECT_EQ(two->History().SendHistory(), "B\n");
    // Compares addresses, not contents: looking a history up by number must give the very object
    // the open port records into.
    EXPECT_EQ(&ComTrafficHistory(first.port), &one->History());
    EXPECT_EQ(DeviceReceives(1), "A");

    EXPECT_EQ(ComClose(second.port), 0);
    EXPECT_EQ(ComPort(second.port), nullptr);
    ::close(master2);
    ::close(slave2);
}

// A thread still driving a port whose slot another thread closes (the
// dialog's "close every port" before its own write) keeps a working device;
// the device closes once that thread lets go of it.
TEST_F(PtyPortTest, CloseLeavesTheDeviceToTheThreadStillDrivingIt) {
    const int port = OpenPort();
    std::shared_ptr<SerialPort> driven = ComPort(port);
    ASSERT_TRUE(driven);
    // Gives the reader up to a second, long enough for the main thread to close the slot and try a
    // reopen before any byte is sent.
    ASSERT_TRUE(driven->SetReadTimeout(1000));
    std::string got;
    std::thread driver([&] {
        char buffer[2] = {};
        got.assign(buffer, driven->Read(buffer, 2));
        // The slot's own reference goes with ComClose, so this one is the last and letting go of
        // it closes the device. The lambda holds the pointer by reference, so the main thread must
        // not touch it before the join.
        driven.reset();
    });

    EXPECT_EQ(ComClose(port), 0);
    EXPECT_EQ(ComPort(port), nullptr);
    int other = 0;
    // The slot is free but the device is not: the reader still holds it, so a new open answers 3.
    // The bytes are sent only after this check, because their arrival lets the reader finish and
    // release the device.
    EXPECT_EQ(ComOpenPath(slavePath_, &other), 3) << "still open for its driver";
    DeviceSends("ok");
    driver.join();

    EXPECT_EQ(got, "ok");
    // Succeeds only after the join, which guarantees that the reader's reference is gone.
    EXPECT_EQ(ComOpenPath(slavePath_, &other), 0);
}

// Threads that open, drive and close ports at once each get a slot of their
// own, and each slot's history holds what its own thread sent.
TEST_F(PtyPortTest, ThreadsOpeningAtOnceGetSlotsOfTheirOwn) {
    constexpr int kThreads = 6;
    struct Line {
        int master = -1;
        int slave = -1;
        std::string path;
        int port = 0;
        int result = -1;
        std::string sent;
    };
    std::vector<Line> lines(kThreads);
    for (Line& line : lines) {
        ASSERT_EQ(openpty(&line.master, &line.slave, nullptr, nullptr, nullptr), 0);
        // ttyname's answer lives in one buffer for every thread: named here.
        line.path = ttyname(line.slave);
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread gets a reference to its own element and a copy of i, so no two threads write
        // the same Line. The vector must not grow while they run, or the references would dangle.
        threads.emplace_back([&line = lines[i], i] {
            for (int round = 0; round < 20; ++round) {
                line.result = ComOpenPath(line.path, &line.port);
                // Leaves the nonzero result in place, where the check after the join reports it; a
                // later round cannot cover it up.
                if (line.result != 0) return;
                const char byte = static_cast<char>('a' + i);
                ComWrite(line.port, &byte, 1);
                line.sent = ComTrafficHistory(line.port).SendHistory();
                // Rounds 0 to 18 free their slot for any thread to take. Round 19 keeps it, so six
                // ports are open together at the end and their numbers must all differ.
                if (round < 19) ComClose(line.port);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<int> ports;
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].result, 0);
        // Thread 0 must end with "a\n" and thread 5 with "f\n". One byte is written per opening,
        // so a slot used in an earlier round must not bring its old bytes along.
        EXPECT_EQ(lines[i].sent, std::string(1, static_cast<char>('a' + i)) + "\n");
        ports.insert(lines[i].port);
        ComClose(lines[i].port);
        ::close(lines[i].master);
        ::close(lines[i].slave);
    }
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(PtyPortTest, SecondOpenerOfTheSameDeviceIsRefused) {
    const int port = OpenPort();
    int second = 0;
    EXPECT_EQ(ComOpenPath(slavePath_, &second), 3);
    EXPECT_EQ(ComOpenFailure(), slavePath_ + ": in use by another program");
    // Slot 256 is taken, so the attempt goes to 255, and that number is handed back even though
    // the open failed. A caller must go by the result, not by the port number.
    EXPECT_EQ(second, 255);
    EXPECT_EQ(ComClose(255), 1);  // the refused open left its slot closed
    EXPECT_EQ(ComClose(port), 0);

    // This device is opened outside the port table, so the refusal that follows cannot come from
    // the table's own bookkeeping; it has to come from the device being held.
    auto otherProgram = OpenDevice();
    ASSERT_NE(otherProgram, nullptr);
    EXPECT_EQ(ComOpenPath(slavePath_, &second), 3);
    otherProgram.reset();
    EXPECT_EQ(ComOpenPath(slavePath_, &second), 0);
}

TEST_F(PtyPortTest, SettingsReachTheTerminal) {
    const int port = OpenPort();
    // Reads through the fixture's own slave descriptor. Terminal settings belong to the terminal
    // and not to a descriptor, so what the port sets shows up here.
    const auto expectRaw8N1 = [&](speed_t speed) {
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), speed);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ICRNL), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
    };
    expectRaw8N1(B9600);
    EXPECT_EQ(ComSetting(port, COM_SETTING_LOADER), 0);
    expectRaw8N1(B115200);
    // A word of 0 names no speed, so the 115200 from the loader setting has to stay and not fall
    // back to the 9600 of a fresh open.
    EXPECT_EQ(ComSetting(port, 0), 0);
    expectRaw8N1(B115200);
}

TEST_F(PtyPortTest, SettingsTheLineCannotTakeAreRefusedAndChangeNothing) {
    const int port = OpenPort();
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    const struct {
        const char* name;
        std::uint32_t word;
    } refused[] = {
        {"4 data bits", 0x1000},
        {"1.5 stop bits with 8 data bits", 0x20},
        {"2 stop bits with 5 data bits", 0x2030},
        {"DTR handshake", 0x30000},
        {"RTS toggle", 0x400000},
        {"DSR output flow", 1u << 26},
        {"parity, which a pseudo-terminal drops", 0x300},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // 2 means the port is open but the setting was refused, unlike the 1 that a closed port
        // gives. Both flag words are then compared with the copy taken before the loop, to catch a
        // setting applied halfway.
        EXPECT_EQ(ComSetting(port, r.word), 2);
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(ComSetting(port, 0), 0);  // the refused state was not kept
    }
}

TEST_F(PtyPortTest, LineStateReadsBackAsSet) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    // Makes one change to a default state, so a failing case points at the field it altered.
    const auto with = [](auto change) {
        LineState s;
        change(s);
        return s;
    };
    // Pseudo-terminals carry only 8 data bits without parity; the termios
    // form of the other sizes and parities is checked without a device.
    const LineState states[] = {
        with([](LineState& s) { s.BaudRate = 14400; }),
        with([](LineState& s) { s.BaudRate = 56000; }),
        with([](LineState& s) { s.BaudRate = 128000; }),
        with([](LineState& s) { s.BaudRate = 256000; }),
        with([](LineState& s) { s.fParity = s.fErrorChar = true, s.ErrorChar = ' '; }),
        with([](LineState& s) { s.StopBits = kTwoStopBits; }),
        with([](LineState& s) { s.fOutX = s.fInX = s.fTXContinueOnXoff = true; }),
        with([](LineState& s) { s.fOutxCtsFlow = true; }),
        with([](LineState& s) { s.fDtrControl = kDtrDisable, s.fRtsControl = kRtsDisable; }),
    };
    for (const LineState& state : states) {
        SCOPED_TRACE(::testing::PrintToString(state.BaudRate) + " baud");
        ASSERT_TRUE(device->SetLineState(state));
        LineState back;
        ASSERT_TRUE(device->GetLineState(&back));
        // Compares the whole state. Linux termios has no speed constants for 14400, 56000, 128000
        // or 256000 and no place for an error character, yet all of these must come back as they
        // were set.
        EXPECT_EQ(back, state);
    }
}

TEST_F(PtyPortTest, ReadReturnsWhatArrivedWhenItsTimeOutPasses) {
    const int port = OpenPort();
    ASSERT_EQ(ComSetReadTimeout(port, 50), 0);
    DeviceSends("ab");
    // Both bytes must be there before the read starts, or a slow pseudo-terminal could use up the
    // 50 ms and make the count vary. The read then asks for 5, gets 2 and gives up on the rest.
    AwaitWaiting(port, 2);
    char buffer[5] = {};
    EXPECT_EQ(ComRead(port, buffer, 5), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_EQ(ComRead(port, buffer, 1), 0);
}

TEST_F(PtyPortTest, ReadEndsAtAGapLongerThanTheIntervalTimeOut) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    Timeouts timeouts;
    // Times are in milliseconds. After "a" the line is silent for 300, well past the 30 allowed,
    // so the read ends with 1 byte; if only the 10,000 total counted, it would wait for "b" and
    // return 2.
    timeouts.ReadIntervalTimeout = 30;
    timeouts.ReadTotalTimeoutConstant = 10'000;
    ASSERT_TRUE(device->SetTimeouts(timeouts));
    std::thread slowDevice([&] {
        DeviceSends("a");
        std::this_thread::sleep_for(300ms);
        DeviceSends("b");
    });
    char buffer[2] = {};
    EXPECT_EQ(device->Read(buffer, 2), 1u);
    slowDevice.join();
}

TEST_F(PtyPortTest, ReadReturnsAtOnceWhenTheTimeOutsSaySo) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    Timeouts timeouts;
    timeouts.ReadIntervalTimeout = kReadReturnAtOnce;
    ASSERT_TRUE(device->SetTimeouts(timeouts));
    char buffer[4] = {};
    EXPECT_EQ(device->Read(buffer, 4), 0u);
    DeviceSends("xyz");
    ASSERT_EQ(device->WaitForInput(1000), ComWaitResult::InputWaiting);
    // The wait ends at the first byte, and the pseudo-terminal may hand over the others slightly
    // later; the pause lets all three arrive, since this read does not wait for more.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(device->Read(buffer, 4), 3u);
}

TEST_F(PtyPortTest, WriteEndsWhenItsTimeOutPasses) {
    auto device = OpenDevice();
    ASSERT_NE(device, nullptr);
    Timeouts timeouts;
    timeouts.WriteTotalTimeoutConstant = 50;
    ASSERT_TRUE(device->SetTimeouts(timeouts));
    // Nobody reads the master, so the terminal's buffers fill up.
    const std::vector<char> lots(1 << 20, 'w');
    // The 1,048,576 bytes are more than the terminal buffers, so the write stalls and ends after
    // 50 ms with a partial count. That must not be taken for a lost line.
    const std::uint32_t sent = device->Write(lots.data(), static_cast<std::uint32_t>(lots.size()));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, lots.size());
    EXPECT_FALSE(device->LineLost());
}

TEST_F(PtyPortTest, WaitInputTellsArrivalFromSilence) {
    const int port = OpenPort();
    EXPECT_EQ(ComWaitInput(port, 20), ComWaitResult::TimedOut);
    EXPECT_EQ(ComBytesWaiting(port), 0);

    std::thread device([&] {
        std::this_thread::sleep_for(20ms);
        DeviceSends("G");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ComWaitInput(port, 10'000), ComWaitResult::InputWaiting);
    // Well before its limit: it returns on arrival, not when the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    device.join();
    // Waiting only looks: the byte that ended the wait is still there to be read.
    EXPECT_EQ(ComBytesWaiting(port), 1);
    EXPECT_FALSE(ComLineLost(port));
}

TEST_F(PtyPortTest, LineLossIsToldApartFromSilence) {
    const int port = OpenPort();
    EXPECT_FALSE(ComLineLost(port));
    CloseMaster();
    EXPECT_TRUE(ComLineLost(port));
    // Loss has its own answer, so a caller need not sit out the 10 seconds or mistake an unplugged
    // device for a quiet one.
    EXPECT_EQ(ComWaitInput(port, 10'000), ComWaitResult::LineLost);
    char byte = 0;
    EXPECT_EQ(ComRead(port, &byte, 1), 0);
    EXPECT_EQ(ComWrite(port, "G", 1), 0);
    // A port whose device has gone still closes normally, and the closed slot then no longer
    // reports a loss, like any port that is not open.
    EXPECT_EQ(ComClose(port), 0);
    EXPECT_FALSE(ComLineLost(port));
}

TEST_F(PtyPortTest, LineLossEndsAWaitingRead) {
    const int port = OpenPort();
    ASSERT_EQ(ComSetReadTimeout(port, 0), 0);  // no time-out: only loss ends it
    std::thread unplug([&] {
        std::this_thread::sleep_for(20ms);
        CloseMaster();
    });
    char byte = 0;
    EXPECT_EQ(ComRead(port, &byte, 1), 0);
    // The join must come before the test ends, because the thread changes the master descriptor
    // that TearDown also closes and resets.
    unplug.join();
    EXPECT_TRUE(ComLineLost(port));
}

// --- Low latency ---------------------------------------------------------------

bool LowLatency(int fd) {
    // Zeroed first, so a failed request reads as low latency off besides failing the expectation.
    serial_struct serial{};
    EXPECT_EQ(::ioctl(fd, TIOCGSERIAL, &serial), 0);
    return (serial.flags & ASYNC_LOW_LATENCY) != 0;
}

// A pseudo-terminal knows no low-latency request; that is no reason to refuse it.
TEST_F(PtyPortTest, DeviceWithoutTheLowLatencyRequestStillOpens) {
    serial_struct serial{};
    // Confirms the premise: if the pseudo-terminal accepted the request, the open below would
    // prove nothing about devices that lack it.
    ASSERT_NE(::ioctl(slave_, TIOCGSERIAL, &serial), 0) << "this pseudo-terminal takes it";

    const int port = OpenPort();

    ASSERT_NE(port, 0);
    ComWrite(port, "G", 1);
    EXPECT_EQ(DeviceReceives(1), "G");
    EXPECT_EQ(ComClose(port), 0);
}

// Seen through a descriptor of the test's own, opened first: the port table
// keeps later openers out.
TEST(LowLatency, SerialPortRunsWithLowLatencyWhileOpenOnly) {
    constexpr char kDevice[] = "/dev/ttyS0";
    // Non-blocking, so that the open does not wait for a carrier signal, and without making the
    // port the test's controlling terminal.
    const int probe = ::open(kDevice, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << kDevice << ": " << std::strerror(errno);
    serial_struct original{};
    // Writes back exactly what was read, which changes nothing but shows whether the driver and
    // the user's rights allow the change; if not, the test is skipped, not failed.
    if (::ioctl(probe, TIOCGSERIAL, &original) != 0 ||
        ::ioctl(probe, TIOCSSERIAL, &original) != 0) {
        ::close(probe);
        GTEST_SKIP() << kDevice << " does not take TIOCSSERIAL: " << std::strerror(errno);
    }
    // Cleared, as a freshly plugged adapter has it; set, as someone else left it.
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "set before" : "cleared before");
        // Starts from the original settings in each pass, so only the low-latency bit differs.
        serial_struct serial = original;
        serial.flags =
            before ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
        ASSERT_EQ(::ioctl(probe, TIOCSSERIAL, &serial), 0);

        int port = 0;
        ASSERT_EQ(ComOpenPath(kDevice, &port), 0);
        EXPECT_TRUE(LowLatency(probe));
        EXPECT_EQ(ComClose(port), 0);
        // Closing restores what the open found and does not simply clear the bit: cleared before
        // gives cleared, set before stays set.
        EXPECT_EQ(LowLatency(probe), before);
    }

    ::ioctl(probe, TIOCSSERIAL, &original);
    ::close(probe);
}

}  // namespace
