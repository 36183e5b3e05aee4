// A program's results on their way to the line's database (--server): the
// journal holds them until the server has them, a sender thread delivers
// them, and the run is told when the server stops taking them and when it
// takes them again. Also where a station asks whether a board passed before.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "journal.h"
#include "line_sender.h"

// How long the already-written question may take, connecting included: a
// slot waits for it before it wakes the board.
inline constexpr std::chrono::milliseconds kEarlierPassWait{1000};
// How long a run waits at its end for the results still on their way.
inline constexpr std::chrono::milliseconds kOutboxDrainWait{10000};

// Sets `*name` to the name that results for the server `conninfo` names wait
// under. False, with `*failure` set to libpq's reason (or "it names no
// server"), when there is none to send to.
bool NameServerToSendTo(const std::string& conninfo, std::string* name, std::string* failure);

class LineOutbox {
  public:
    // Sends what `journal` holds for the server `conninfo` names; nullptr,
    // with *failure the message for the user, when libpq cannot read it.
    // `warn` is told, from the sender's thread, when sending stops or starts.
    static std::unique_ptr<LineOutbox> Open(Journal& journal, const std::string& conninfo,
                                            std::function<void(const std::string&)> warn,
                                            std::string* failure, LineSenderTimings timings = {});

    // The server's name as the journal keeps it: never with a password.
    const std::string& ServerName() const { return serverName_; }
    // A result went into the journal.
    void Nudge() { sender_->Nudge(); }
    // Results waiting for the server as last counted; nullopt when unknown.
    std::optional<int> Waiting() const { return sender_->Waiting(); }
    // At a run's end: waits at most `wait` for the results on their way, and
    // warns of those that stay in the journal.
    void Finish(std::chrono::milliseconds wait = kOutboxDrainWait);

    // The last pass of the board with this image, asked of the server within
    // `wait`, and of the journal when the server knows none (the station's
    // own results may still wait for it); when the server does not answer
    // in time, the journal's answer, with *notice saying so.
    std::optional<EarlierPass> FindPass(const std::string& boardId, const std::string& imageSha256,
                                        std::string* notice,
                                        std::chrono::milliseconds wait = kEarlierPassWait);

  private:
    LineOutbox(Journal& journal, std::string conninfo, std::string serverName,
               std::function<void(const std::string&)> warn);

    Journal& journal_;
    const std::string conninfo_;
    const std::string serverName_;
    const std::function<void(const std::string&)> warn_;
    std::unique_ptr<LineSender> sender_;
};

// Whether a board passed before, from the journal alone; *notice set when the
// journal cannot say.
std::optional<EarlierPass> FindPassInJournal(Journal& journal, const std::string& boardId,
                                             const std::string& imageSha256, std::string* notice);
