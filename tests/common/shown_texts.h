// What the user reads, written out byte for byte (UTF-8) instead of taken
// from the program's own constants: a constant changed by mistake shows here
// as a failure. The Japanese lines say, in order: the COM port cannot be
// opened; there is no file; Version information KXB710Writer; and the
// completion text's "please wait without switching off until the KXB710
// restarts by itself; it takes about 5 to 10 minutes".
#pragma once

namespace shown {

inline constexpr char kPortNumberZero[] = "com>0";
inline constexpr char kPortOpenFailed[] =
    "com\xE3\x81\x8C\xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x8D\xE3"
    "\x81\xBE\xE3\x81\x9B\xE3\x82\x93";
inline constexpr char kFileMissing[] =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\x8C\xE3\x81\x82\xE3\x82\x8A\xE3\x81"
    "\xBE\xE3\x81\x9B\xE3\x82\x93";
inline constexpr char kFlashOverflow[] = "Flash Over Flow";
inline constexpr char kNoConnect[] = "No Connect";

// Seven pieces, each with its own line breaks; the unbalanced quotation mark
// of the sixth is the device maker's.
inline constexpr char kCompletion[] =
    "\xEF\xBC\xAB\xEF\xBC\xB8\xEF\xBC\xA2\xEF\xBC\x97\xEF\xBC\x91\xEF\xBC\x90\xE3\x81\x8C\xE8\x87"
    "\xAA\xE5\x8B\x95\xE7\x9A\x84\xE3\x81\xAB\xE5\x86\x8D\xE8\xB5\xB7\xE5\x8B\x95\xE3\x81\x99\xE3"
    "\x82\x8B\xE3\x81\xBE\xE3\x81\xA7\xE9\x9B\xBB\xE6\xBA\x90\xE3\x82\x92\xE5\x88\x87\xE3\x82\x89"
    "\xE3\x81\x9A\xE3\x81\xAB\xE3\x81\x8A\xE5\xBE\x85\xE3\x81\xA1\xE3\x81\x8F\xE3\x81\xA0\xE3\x81"
    "\x95\xE3\x81\x84\xE3\x80\x82\xEF\xBC\x95\xEF\xBD\x9E\xEF\xBC\x91\xEF\xBC\x90\xE5\x88\x86\xE7"
    "\xA8\x8B\xE5\xBA\xA6\xE3\x81\x8B\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82"
    "\r\n\r\n"
    "Do not disconnect the device during the update process which will take several minutes.\r\n"
    "Four step process:\r\n"
    "1) KXB710 displays \xE2\x80\x9C"
    "FW WRITE\xE2\x80\x9D for a few minutes.\r\n"
    "2) KXB710 reboots itself\r\n"
    "3) KXB710 displays FIRM UPDATE\xE2\x80\x9D for a few minutes\r\n"
    "4) When KXB710 displays a dot \xE2\x80\x9C.\xE2\x80\x9D then the update is complete.  \r\n";

inline constexpr char kAboutTitle[] =
    "\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3\xE6\x83\x85\xE5\xA0\xB1 "
    "KXB710Writer";
// The system menu's entry that opens the station window ("…" is U+2026),
// and that window's title.
inline constexpr char kStationMenuEntry[] = "Production station\xE2\x80\xA6";
inline constexpr char kStationTitle[] = "KXB710Writer Station";

inline constexpr char kAboutMenuEntry[] =
    "\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3\xE6\x83\x85\xE5\xA0\xB1 "
    "KXB710Writer(&A)...";
// Followed by the project's version (the original showed "1.0").
inline constexpr char kAboutVersionPrefix[] = "KXB710Writer Version ";

}  // namespace shown
