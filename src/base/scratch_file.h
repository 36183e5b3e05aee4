// A file for scratch bytes that no other program shares, gone once closed.
#pragma once

#include <cstdio>

// Opened for reading and writing in binary, in the system's folder for
// temporary files, and removed when closed or when the program ends;
// nullptr when the system gives none. Not std::tmpfile(): the Microsoft C
// runtime makes that file in the drive's root, which a user may not write,
// and may give two programs at one moment the same name.
std::FILE* OpenScratchFile();
