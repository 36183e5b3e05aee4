// What each exit status of `kxb710` means, as every command's --help tells
// it (the codes themselves are in exit_status.h).
#pragma once

#include "exit_status.h"


// The tables for --help, one per command, each complete for its command.
// Every command's list of codes, in short, for `kxb710 --help`.
inline constexpr char kExitCodeSummaryHelp[] =
    "Exit codes (each command's --help says what its own mean):\n"
    "  0    done\n"
    "  2    usage error\n"
    "  3    the port cannot be opened\n"
    "  4    the image file is missing, unreadable, not an image, or not the SHA-256 given\n"
    "  5    the image is larger than the flash\n"
    "  6    the device did not answer the wake-up\n"
    "  7    the device stopped answering, or the line was lost\n"
    "  8    several ports: at least one device did not complete\n"
    "  9    report: the line's database cannot be reached\n"
    "  130  interrupted (Ctrl-C, SIGTERM or a closed terminal)\n";

// The table of `write`.
inline constexpr char kExitCodeHelp[] =
    "Exit codes:\n"
    "  0    the write completed\n"
    "  2    usage error, or the port number is 0 (\"com>0\")\n"
    "  3    the port cannot be opened\n"
    "  4    the image file is missing, unreadable, not an image, or not the SHA-256 given\n"
    "  5    the image is larger than the flash (\"Flash Over Flow\")\n"
    "  6    the device did not answer the wake-up (\"No Connect\")\n"
    "  7    the device stopped answering, or the line was lost\n"
    "  8    several ports: at least one device did not complete (the summary says why)\n"
    "  130  interrupted (Ctrl-C, SIGTERM or a closed terminal); the port is closed first\n";

// The table for the station's --help.
inline constexpr char kStationExitCodeHelp[] =
    "Exit codes:\n"
    "  0    stopped (Ctrl-C, SIGTERM or a closed terminal) while no board was being written\n"
    "  2    usage error: slots that cannot all be used, a profile that cannot be read or written\n"
    "  4    the image file is missing, unreadable, not an image, or not the SHA-256 given\n"
    "  5    the image is larger than the flash (\"Flash Over Flow\")\n"
    "  130  stopped while a board was being written; its record row says \"stopped\"\n";

// The table of `report`.
inline constexpr char kReportExitCodeHelp[] =
    "Exit codes:\n"
    "  0    the report was printed (and the page written)\n"
    "  2    usage error, the record or journal cannot be read, or the page cannot be written\n"
    "  9    the line's database (--server) cannot be reached or read\n";

// The table of `journal`.
inline constexpr char kJournalExitCodeHelp[] =
    "Exit codes:\n"
    "  0    the journal was shown\n"
    "  2    usage error, or the journal cannot be opened or read\n";

// The table of `info`.
inline constexpr char kInfoExitCodeHelp[] =
    "Exit codes:\n"
    "  0    the image would be written\n"
    "  2    usage error\n"
    "  4    the image file is missing, unreadable or not an image: a write would refuse it\n"
    "  5    the image is larger than the flash (\"Flash Over Flow\"): a write would refuse it\n";

// The table of `ports`.
inline constexpr char kPortsExitCodeHelp[] =
    "Exit codes:\n"
    "  0    the ports were listed (none present is no error)\n"
    "  2    usage error\n";

