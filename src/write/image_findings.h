// What the image reader saw besides the bytes, as the user reads it: the
// command line prints it, the station window shows it under the image.
#pragma once

#include <string>
#include <vector>

#include "firmware_image.h"

// The reader's findings as "Warning: ..." lines; none when the file is clean.
std::vector<std::string> FindingWarnings(const ImageFileFindings& findings);
