// What the system tells of the computer and the user the program runs for;
// one implementation per platform.
#pragma once

#include <string>

// The name of this computer, empty when the system does not say.
std::string ThisHostName();

// The folder where a user's programs keep their data ($XDG_DATA_HOME, else
// ~/.local/share, on Linux; %LOCALAPPDATA% on Windows), UTF-8; empty when the
// system names none.
std::string UserDataFolder();
