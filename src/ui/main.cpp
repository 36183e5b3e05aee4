#include "kxb710writer_app.h"
#include "kxb_version.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>

namespace {

constexpr char kHelp[] =
    "Usage: KXB710Writer [--station [PROFILE.toml]] [--screenshot-dir DIR]\n"
    "\n"
    "The desktop dialog that writes DSP (.k7d) and FPGA (.k7f) firmware images into a\n"
    "KXB710: type the port, click \"Write DSP\" or \"Write FPGA\", pick the image. The\n"
    "command line's writer is kxb710 (kxb710 --help).\n"
    "\n"
    "Options:\n"
    "  -h,--help                     Print this help message and exit\n"
    "  --version                     Print the version and exit\n"
    "  --station [PROFILE.toml]      Open the production station window alone, with\n"
    "                                this profile's slots and image when one is given\n"
    "  --screenshot-dir DIR          Save pictures of the dialog, the About box and\n"
    "                                the completion message into DIR, and exit\n"
    "\n"
    "Exit codes:\n"
    "  0    the window was closed, or the pictures were saved\n"
    "  1    the pictures could not be saved\n";

// The text asked for instead of the window: the help or the version; null
// when the window is asked for.
const char* AskedText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return kHelp;
        if (std::strcmp(argv[i], "--version") == 0) return "KXB710Writer " KXB_VERSION_TEXT "\n";
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the application: help and version need no display, and open no
    // window.
    if (const char* asked = AskedText(argc, argv)) {
#ifdef _WIN32
        // A windowed program has no console of its own: print into the one it
        // was started from, unless its output goes elsewhere already.
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        if ((output == nullptr || output == INVALID_HANDLE_VALUE) &&
            AttachConsole(ATTACH_PARENT_PROCESS)) {
            std::freopen("CONOUT$", "w", stdout);
        }
#endif
        std::fputs(asked, stdout);
        return 0;
    }
    CKXB710WriterApp theApp(argc, argv);
    return theApp.InitInstance();
}
