// What the write attempt's and the command line's tests share: image files
// and devices that misbehave in one way.
#pragma once


#include "device_simulator.h"
#include "image_lines.h"
#include "scratch_directory.h"


// A well-behaved device except for one setting.
template <typename Value>
SimOptions DeviceWith(Value SimOptions::*setting, Value value) {
    SimOptions options;
    options.*setting = value;
    return options;
}
