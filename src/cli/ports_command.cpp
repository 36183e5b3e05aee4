// `kxb710 ports`: the serial ports present, with their adapters and USB
// sockets.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "json_front.h"
#include "json_lines.h"
#include "options.h"
#include "serial_port.h"

namespace {

constexpr char kPortsExamples[] =
    "Examples:\n"
    "  kxb710 ports\n"
    "  kxb710 ports --json\n\n";

// One JSON object of type "port" per port, a missing value null.
int RunPortsAsJson() {
    // UsbSocketSlot() compares a port with the whole list, so the list is taken once and serves
    // both the loop and that lookup. With no ports the loop writes nothing and the command still
    // ends with kExitCompleted.
    const std::vector<SerialPortInfo> ports = ComListPorts();
    JsonLinesOutput output(StandardOutputForJsonLines());
    // The result is a view into the string passed in, not a copy, so that string must outlive the
    // writing of the object. The fields of `port` and the local `slot` both do.
    const auto present = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
    };
    for (const SerialPortInfo& port : ports) {
        const std::string slot = UsbSocketSlot(port, ports);
        JsonObject object = JsonEvent("port");
        // A port number of 0 or below counts as unknown and becomes null. The path is the one text
        // field written as it stands, even when empty.
        object
            .Integer("number", port.portNumber > 0 ? std::optional<std::int64_t>(port.portNumber)
                                                   : std::nullopt)
            .String("path", port.path)
            .String("description", present(port.description))
            .String("usb_id", present(port.usbId))
            .String("serial_number", present(port.serialNumber))
            .String("usb_location", present(port.usbLocation))
            .String("slot", present(slot));
        output.Write(object);
    }
    return kExitCompleted;
}

int RunPorts() {
    const std::vector<SerialPortInfo> ports = ComListPorts();
    if (ports.empty()) {
        std::printf("No serial ports found.\n");
        return kExitCompleted;
    }
    for (const SerialPortInfo& port : ports) {
        // As in the JSON output, only a number above 0 is shown; anything else prints as "-".
        const std::string number = port.portNumber > 0 ? std::to_string(port.portNumber) : "-";
        std::string description = AdapterDescription(port);
        // A station slot named by the socket follows whichever adapter is
        // plugged in there; a socket of several ports names none of them.
        if (const std::string slot = UsbSocketSlot(port, ports); !slot.empty()) {
            description += " slot " + slot;
        } else if (!port.usbLocation.empty()) {
            description += " at USB " + port.usbLocation;
        }
        // The widths pad but never cut: /dev/ttyUSB3 has 12 characters and gets 8 spaces of
        // padding, while a path longer than 20 pushes its description to the right.
        std::printf("%4s  %-20s  %s\n", number.c_str(), port.path.c_str(), description.c_str());
    }
    return kExitCompleted;
}

}  // namespace

AddedCommand AddPortsCommand(CLI::App& app) {
    // The flag is bound by reference and read only when the returned function runs, after this one
    // has returned. The copy of the shared pointer in the lambda keeps it alive until then.
    const auto json = std::make_shared<bool>(false);
    CLI::App* ports = app.add_subcommand("ports", "List the serial ports present");
    ports->footer(Footer(kPortsExamples, kPortsExitCodeHelp));
    ports->add_flag("--json", *json,
                    "Print one JSON object of type \"port\" per port instead "
                    "(docs/json-lines.md)");
    return {ports, [json] { return *json ? RunPortsAsJson() : RunPorts(); }};
}
