// `kxb710 info`: what a write of an image file would send, and what in the
// file looks wrong, without touching a port.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "firmware_image.h"

// The reader's findings as "Warning: ..." lines; none when the file is clean.
std::vector<std::string> FindingWarnings(const ImageFileFindings& findings);

// Prints the report on `out`; why a write would refuse the file goes to `err`.
ExitCode ReportImageFile(const std::string& path, std::FILE* out, std::FILE* err);
