#include "device_write.h"

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "attempt_id.h"
#include "messages.h"
#include "serial_port.h"

namespace {

// The write attempt's front for one device: everything goes to its observer.
class ObservedFront final : public WriteFront {
  public:
    ObservedFront(DeviceObserver& observer, const StopCheck& stopRequested)
        : observer_(observer), stopRequested_(stopRequested) {}

    void ShowMessage(const std::string& text) override {
        message_ = text;
        observer_.OnMessage(text);
    }
    void ShowWarning(const std::string& text) override { observer_.OnWarning(text); }
    void NoteForRecord(const std::string& text) override { note_ = text; }
    void OnEvent(const LoaderEvent& event) override { observer_.OnLoaderEvent(event); }
    void Adapter(const ListedAdapter& adapter) { observer_.OnAdapter(adapter); }
    bool StopRequested() override {
        observer_.OnTick();
        return stopRequested_();
    }

    const std::string& Message() const { return message_; }
    const std::string& Note() const { return note_; }

  private:
    DeviceObserver& observer_;
    const StopCheck& stopRequested_;
    std::string message_;
    std::string note_;
};

WriteOutcome Attempt(const std::string& device, const PreparedImage& image,
                     const LoaderTimings& timings, const PortLister& listPorts,
                     ObservedFront& front, std::optional<ListedAdapter>& adapter,
                     std::string& attemptId) {
    // A stop before this device's turn leaves its port alone.
    if (front.StopRequested()) {
        front.ShowMessage(kMessageStopped);
        return WriteOutcome::Stopped;
    }
    std::string failure;
    const std::unique_ptr<LoaderPort> port = LoaderPort::OpenOwn(device, front, &failure);
    if (!port) {
        front.ShowMessage(PortOpenFailedMessage(failure));
        return WriteOutcome::PortOpenFailed;
    }
    // The adapter plugged in now is the board's; one swapped later is
    // another board's.
    adapter = LookUpAdapter(device, listPorts);
    // The attempt begins with its port open.
    attemptId = NewAttemptId();
    front.Adapter(*adapter);
    return WriteImage(port->Link(), image, front, timings);
}

}  // namespace

NamedDevice NamePort(const std::string& portText) {
    const PortChoice port = ParsePortText(portText);
    if (!port.Names()) return {{}, {}, kMessagePortNumberZero};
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
        if (!seen.insert(named.key).second) {
            return {{}, "The same device is given twice: " + named.name};
        }
        choice.devices.push_back(std::move(named.name));
    }
    return choice;
}

EndedAttempt WriteDevice(const std::string& device, const PreparedImage& image,
                         const LoaderTimings& timings, DeviceObserver& observer,
                         const StopCheck& stopRequested, const PortLister& listPorts) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    ObservedFront front(observer, stopRequested);
    EndedAttempt ended;
    ended.device = device;
    ended.image = &image;
    ended.outcome =
        Attempt(device, image, timings, listPorts, front, ended.adapter, ended.attemptId);
    const std::chrono::duration<double> seconds = Clock::now() - start;
    ended.seconds = seconds.count();
    ended.message = front.Message();
    ended.note = front.Note();
    observer.OnEnded(ended);
    return ended;
}

std::vector<EndedAttempt> WriteDevices(const std::vector<std::string>& devices,
                                       const std::vector<DeviceObserver*>& observers,
                                       const PreparedImage& image, const LoaderTimings& timings,
                                       const StopCheck& stopRequested,
                                       const PortLister& listPorts) {
    std::vector<EndedAttempt> ended(devices.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        threads.emplace_back([&, i] {
            ended[i] = WriteDevice(devices[i], image, timings, *observers[i], stopRequested,
                                   listPorts);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return ended;
}
