// The engine below the command line's and the dialog's writes of several
// devices and of the station: each device is opened by its path, owns its
// port object and that port's traffic history, and runs on a thread of its
// own. No port of the numbered table is touched.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attempt_record.h"
#include "write_attempt.h"
#include "write_events.h"

// True once the user asked every device to stop; polled between the slices
// of every wait.
using StopCheck = std::function<bool()>;
// A warning of the whole run, not of one device ("log.txt" cannot be made).
using RunWarning = std::function<void(const std::string&)>;

// One text's device as a choice names it: its name, the key under which two
// names of one device are equal, or why it names no device.
struct NamedDevice {
    std::string name;
    std::string key;
    std::string refusal;  // set: the text names no device
};
// A port text: a port number 0 names none.
NamedDevice NamePort(const std::string& portText);

// The devices that texts name (each named by `nameOne`), or why they cannot
// all be written (a text that names none, the same device twice), before any
// of them opens.
struct DeviceChoice {
    std::vector<std::string> devices;  // as DeviceName() gives them
    std::string refusal;               // set: nothing may be written
};
DeviceChoice ChooseDevices(
    const std::vector<std::string>& texts,
    const std::function<NamedDevice(const std::string&)>& nameOne = NamePort);

// Writes a prepared image (not refused) into one device: open it, look up
// its adapter in what `listPorts` lists (told to the observer), set it up for
// the loader, run the loader, tell the observer the message, close it; its
// result is the caller's to tell, once recorded.
EndedAttempt WriteDevice(const std::string& device, const PreparedImage& image,
                         const LoaderTimings& timings, WriteObserver& observer,
                         const StopCheck& stopRequested, const PortLister& listPorts);

// Called on a device's own thread once its attempt (the `index`th) ended and
// its port is closed, to complete what the attempt holds.
using DeviceEnded = std::function<void(std::size_t index, EndedAttempt& attempt)>;

// Writes the image into every device at once, each with its observer, and
// returns how each ended, in the order given.
std::vector<EndedAttempt> WriteDevices(const std::vector<std::string>& devices,
                                       const std::vector<WriteObserver*>& observers,
                                       const PreparedImage& image, const LoaderTimings& timings,
                                       const StopCheck& stopRequested, const PortLister& listPorts,
                                       const DeviceEnded& deviceEnded = {});
