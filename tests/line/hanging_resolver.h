// A system resolver that hangs, as one whose name server is gone does: the
// test program's own getaddrinfo, which every library of the program calls,
// holds each lookup of a name under "hang.invalid" for as long as a
// HangingNames lives, and passes the other names on to the system's. Built
// as hanging_resolver_preload, a library to preload (LD_PRELOAD) into a
// program, it holds those lookups for as long as the program runs.
#pragma once

class HangingNames {
  public:
    HangingNames();
    // Lets the held lookups go (they fail) and waits until they have.
    ~HangingNames();
    HangingNames(const HangingNames&) = delete;
    HangingNames& operator=(const HangingNames&) = delete;

    // Waits until `count` lookups have been held since this began.
    void AwaitHeld(int count) const;
};
