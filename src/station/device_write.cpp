#include "device_write.h"

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "messages.h"
#include "serial_port.h"

namespace {

// The observer of one device's attempt as the loader and the attempt see it:
// every event goes on to the device's observer, which also hears the clock
// tick between the slices of every wait; what the row takes is noted.
class DeviceAttempt final : public WriteObserver {
  public:
    // Both arguments are kept by reference, so they must outlive this object.
    DeviceAttempt(WriteObserver& observer, const StopCheck& stopRequested)
        : observer_(observer), stopRequested_(stopRequested) {}

    void OnEvent(const WriteEvent& event) override {
        notes_.Take(event);
        observer_.OnEvent(event);
    }
    bool StopRequested() override {
        // The tick goes straight to the observer and not through OnEvent, so the notes never see
        // it.
        observer_.OnEvent({.kind = WriteEvent::Kind::Tick});
        // The observer is asked only when the shared check says no. That check must hold a
        // callable, as an empty std::function throws when called.
        return stopRequested_() || observer_.StopRequested();
    }

    const AttemptNotes& Notes() const { return notes_; }

  private:
    WriteObserver& observer_;
    const StopCheck& stopRequested_;
    AttemptNotes notes_;
};

WriteOutcome Attempt(const std::string& device, const PreparedImage& image,
                     const LoaderTimings& timings, const PortLister& listPorts,
                     DeviceAttempt& attempt, std::optional<ListedAdapter>& adapter) {
    // A stop before this device's turn leaves its port alone.
    if (attempt.StopRequested()) {
        ShowMessage(attempt, kMessageStopped);
        return WriteOutcome::Stopped;
    }
    std::string failure;
    const std::unique_ptr<LoaderPort> port = LoaderPort::OpenOwn(device, attempt, &failure);
    if (!port) {
        ShowMessage(attempt, PortOpenFailedMessage(failure));
        return WriteOutcome::PortOpenFailed;
    }
    // The attempt begins with its port open. The adapter plugged in now is
    // the board's; one swapped later is another board's.
    BeginAttempt(attempt, device);
    adapter = LookUpAdapter(device, listPorts);
    attempt.OnEvent({.kind = WriteEvent::Kind::Adapter, .adapter = &*adapter});
    return WriteImage(port->Link(), device, image, attempt, timings);
}

}  // namespace

NamedDevice NamePort(const std::string& portText) {
    const PortChoice port = ParsePortText(portText);
    if (!port.Names()) return {{}, {}, PortNumberZeroMessage(portText)};
    std::string name = DeviceName(port);
    std::string key = SameDeviceKey(name);
    return {std::move(name), std::move(key), {}};
}

DeviceChoice ChooseDevices(const std::vector<std::string>& texts,
                           const std::function<NamedDevice(const std::string&)>& nameOne) {
    DeviceChoice choice;
    std::set<std::string> seen;
    for (const std::string& text : texts) {
        NamedDevice named = nameOne(text);
        if (!named.refusal.empty()) return {{}, named.refusal};
        // Keys are compared, not names, so two different names of one device still count as the
        // same. One bad text refuses the whole choice and drops the devices gathered so far.
        if (!seen.insert(named.key).second) {
            return {{}, "The same device is given twice: " + named.name};
        }
        choice.devices.push_back(std::move(named.name));
    }
    return choice;
}

EndedAttempt WriteDevice(const std::string& device, const PreparedImage& image,
                         const LoaderTimings& timings, WriteObserver& observer,
                         const StopCheck& stopRequested, const PortLister& listPorts) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    DeviceAttempt attempt(observer, stopRequested);
    EndedAttempt ended;
    ended.device = device;
    // Only a pointer is kept: the image must live as long as the result is used.
    ended.image = &image;
    ended.outcome = Attempt(device, image, timings, listPorts, attempt, ended.adapter);
    const std::chrono::duration<double> seconds = Clock::now() - start;
    ended.seconds = seconds.count();
    ended.attemptId = attempt.Notes().attemptId;
    ended.message = attempt.Notes().message;
    ended.note = attempt.Notes().note;
    return ended;
}

std::vector<EndedAttempt> WriteDevices(const std::vector<std::string>& devices,
                                       const std::vector<WriteObserver*>& observers,
                                       const PreparedImage& image, const LoaderTimings& timings,
                                       const StopCheck& stopRequested, const PortLister& listPorts,
                                       const DeviceEnded& deviceEnded) {
    // Sized in full before a thread starts, so each thread fills its own element without a lock
    // and nothing is moved meanwhile.
    std::vector<EndedAttempt> ended(devices.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // `i` is copied because the loop goes on counting while the thread runs; `observers` needs
        // a valid entry for each device.
        threads.emplace_back([&, i] {
            ended[i] =
                WriteDevice(devices[i], image, timings, *observers[i], stopRequested, listPorts);
            if (deviceEnded) deviceEnded(i, ended[i]);
        });
    }
    // The threads use this function's locals and arguments by reference, so all must end before it
    // returns.
    for (std::thread& thread : threads) thread.join();
    return ended;
}
