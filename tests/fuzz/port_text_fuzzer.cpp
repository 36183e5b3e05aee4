// Whatever is typed in the port box or given as --port, read with this
// system's port names: no crash, and numbers and devices map back and forth.
#include <string>

#include "fuzz_check.h"
#include "serial_device.h"
#include "serial_port.h"
#include "write_attempt.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PortChoice choice = ParsePortText(text);
    if (!choice.path.empty()) {
        FuzzCheck(!IsBlank(choice.path.front()) && !IsBlank(choice.path.back()),
                  "a device path comes without the blanks around it");
        FuzzCheck(ParsePortText(choice.path) == choice, "a device path typed again names itself");
    }
    const int mapped = PortForDevicePath(choice.path);
    FuzzCheck(mapped >= 0 && mapped <= kComPortCount,
              "a device maps to a port of the table or none");
    if (mapped != 0) {
        FuzzCheck(PortForDevicePath(DevicePathForPort(mapped)) == mapped,
                  "the device a device's port stands for maps to that port");
    }
    const std::string numbered = DevicePathForPort(choice.number);
    if (!numbered.empty()) {
        FuzzCheck(PortForDevicePath(numbered) == choice.number,
                  "the device a port number stands for maps back to that number");
    }
    return 0;
}
