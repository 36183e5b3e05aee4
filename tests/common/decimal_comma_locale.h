// A locale whose decimal separator is a comma (de_DE.UTF-8), as a German
// desktop has: the C library's %f then writes "100,0". Where the system has
// no such locale, the build made one (KXB_TEST_LOCALE_DIR) and LOCPATH is
// pointed there, for this process and the programs it starts.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

inline constexpr char kDecimalCommaLocale[] = "de_DE.UTF-8";

// True when the locale can be used from now on.
inline bool DecimalCommaLocaleAvailable() {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool found = std::setlocale(LC_NUMERIC, kDecimalCommaLocale) != nullptr;
#ifdef KXB_TEST_LOCALE_DIR
    if (!found) {
        setenv("LOCPATH", KXB_TEST_LOCALE_DIR, 1);
        found = std::setlocale(LC_NUMERIC, kDecimalCommaLocale) != nullptr;
    }
#endif
    std::setlocale(LC_NUMERIC, previous.c_str());
    return found;
}

inline constexpr char kNoDecimalCommaLocale[] =
    "no de_DE.UTF-8 locale: the system has none, and localedef could not make one (are the "
    "sources of Debian's package \"locales\" installed?)";

// LC_NUMERIC is the decimal-comma locale while this lives; check
// DecimalCommaLocaleAvailable() first.
class DecimalCommaNumbers {
  public:
    DecimalCommaNumbers() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        std::setlocale(LC_NUMERIC, kDecimalCommaLocale);
    }
    ~DecimalCommaNumbers() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    DecimalCommaNumbers(const DecimalCommaNumbers&) = delete;
    DecimalCommaNumbers& operator=(const DecimalCommaNumbers&) = delete;

  private:
    std::string previous_;
};
