#include "hanging_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string_view>

namespace {

std::mutex mutex;
std::condition_variable changed;
bool holding = false;
int held = 0;    // since the HangingNames began
int inside = 0;  // lookups held now

bool Hangs(const char* name) {
    return name != nullptr && (std::string_view(name) == "hang.invalid" ||
                               std::string_view(name).ends_with(".hang.invalid"));
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** found) {
    if (Hangs(node)) {
        std::unique_lock lock(mutex);
        if (holding) {
            ++held;
            ++inside;
            changed.notify_all();
            changed.wait(lock, [] { return !holding; });
            --inside;
            changed.notify_all();
        }
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, found);
}

HangingNames::HangingNames() {
    std::lock_guard lock(mutex);
    holding = true;
    held = 0;
}

HangingNames::~HangingNames() {
    std::unique_lock lock(mutex);
    holding = false;
    changed.notify_all();
    changed.wait(lock, [] { return inside == 0; });
}

void HangingNames::AwaitHeld(int count) const {
    std::unique_lock lock(mutex);
    changed.wait(lock, [count] { return held >= count; });
}
