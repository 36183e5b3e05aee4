// `kxb710 info`: what a write of an image file would send, and what in the
// file looks wrong, without touching a port.
#pragma once

#include <cstdio>
#include <string>

#include "exit_codes.h"

// Prints the report on `out`; why a write would refuse the file goes to `err`.
ExitCode ReportImageFile(const std::string& path, std::FILE* out, std::FILE* err);

// The same report as one JSON object of type "image" on `out` (JSON Lines,
// docs/json-lines.md); why a write would refuse the file also goes to `err`.
ExitCode ReportImageFileAsJson(const std::string& path, std::FILE* out, std::FILE* err);
