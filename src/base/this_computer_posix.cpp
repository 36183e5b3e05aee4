#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "this_computer.h"

std::string ThisHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string UserDataFolder() {
    // The XDG base directory rules: a relative XDG_DATA_HOME is ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') return dataHome;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(getuid());
        if (user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] == '\0') return {};
        home = user->pw_dir;
    }
    return std::string(home) + "/.local/share";
}
