#include "hanging_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <string_view>

namespace {

// Never destroyed: a lookup still held when the program ends would keep its
// destruction waiting.
struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    // Preloaded into a program of the project, it holds from the start, for good.
#ifdef KXB_HANG_FOR_GOOD
    bool holding = true;
#else
    bool holding = false;
#endif
    int held = 0;    // since the HangingNames began
    int inside = 0;  // lookups held now
};
Held& held = *new Held;

bool Hangs(const char* name) {
    return name != nullptr && (std::string_view(name) == "hang.invalid" ||
                               std::string_view(name).ends_with(".hang.invalid"));
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** found) {
    if (Hangs(node)) {
        std::unique_lock lock(held.mutex);
        if (held.holding) {
            ++held.held;
            ++held.inside;
            held.changed.notify_all();
            held.changed.wait(lock, [] { return !held.holding; });
            --held.inside;
            held.changed.notify_all();
        }
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return system(node, service, hints, found);
}

HangingNames::HangingNames() {
    std::lock_guard lock(held.mutex);
    held.holding = true;
    held.held = 0;
}

HangingNames::~HangingNames() {
    std::unique_lock lock(held.mutex);
    held.holding = false;
    held.changed.notify_all();
    held.changed.wait(lock, [] { return held.inside == 0; });
}

void HangingNames::AwaitHeld(int count) const {
    std::unique_lock lock(held.mutex);
    held.changed.wait(lock, [count] { return held.held >= count; });
}
