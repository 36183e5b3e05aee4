// The password in a libpq connection string, wherever it stands: as the
// "password" keyword, as a URI's "user:password@" or its "?password=" (in
// any spelling libpq takes, percent-encoded too). Decided by libpq's own
// reading of the string, so that what libpq authenticates with is what is
// kept out of sight; a string libpq cannot read is searched part by part.
#pragma once

#include <string>

// Whether libpq would take a password from the connection string. One that
// libpq cannot read holds a password when any part of it could be one.
bool HoldsPassword(const std::string& conninfo);

// `text` (libpq's words, a message) with every password of `conninfo` put
// out of sight, however libpq quoted it.
std::string WithoutPassword(const std::string& text, const std::string& conninfo);

// Overwrites in place the passwords of the connection strings in the
// arguments of --server, so that other users of the machine do not read them
// in the process's command line (ps, /proc/PID/cmdline) while it runs. Call
// once the arguments have been copied.
void HidePasswordsInArguments(int argc, char** argv);

// Said wherever a connection string is given on the command line.
inline constexpr char kServerPasswordHelp[] =
    "Keep its password in ~/.pgpass (%APPDATA%\\postgresql\\pgpass.conf on Windows), PGPASSFILE "
    "or a service file (pg_service.conf) rather than here: other users of the machine can read a "
    "command line (the program hides the password once it has read it, but not before)";
