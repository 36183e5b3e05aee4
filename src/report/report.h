// What a quality engineer asks of the record: attempts by outcome, yield,
// first-pass yield and the time per board, for the whole and by group.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_reader.h"

// How the attempts are grouped.
enum class ReportGrouping { None, Hour, Day, Slot, Station, Image, Operator, Outcome, Step };

// "hour", "day", ...; nullopt for a word that is none of them.
std::optional<ReportGrouping> ParseGrouping(const std::string& word);
const char* GroupingName(ReportGrouping grouping);

struct ReportOptions {
    std::optional<std::chrono::sys_seconds> since = std::nullopt;  // attempts at or after it
    std::optional<std::chrono::sys_seconds> until = std::nullopt;  // attempts before it
    ReportGrouping by = ReportGrouping::None;
    bool utc = false;  // hours and days in UTC, not the system's local time
};

struct ReportGroup {
    std::string name;  // the group's key; "" for the whole
    int attempts = 0;
    int passed = 0;
    int reachedBoard = 0;  // the yield's denominator
    std::map<std::string, int> outcomes;
    std::optional<double> yield;  // passed / reachedBoard; none without a board
    // Boards with an ID whose first attempt here passed, of the boards with
    // an ID here; none without such a board.
    std::optional<double> firstPassYield;
    int boardsWithId = 0;
    // Of the attempts that reached a board, but for the interrupted ones;
    // none without such an attempt.
    std::optional<double> meanSeconds;
    std::optional<double> p95Seconds;  // nearest rank
};

struct Report {
    ReportOptions options;
    std::vector<ReportGroup> groups;  // by name; empty without a grouping
    ReportGroup whole;
    int leftOutOfYield = 0;  // attempts that reached no board
    int leftOutOfTimes = 0;  // interrupted attempts: boards reached without a time
    // Boards' passes through a sequence of images (the rows of one
    // sequence_id; a row without one is a sequence of its own), of the
    // whole, and those complete: every step 1..n of the sequence passed.
    int boardsWithSequence = 0;
    int boardsComplete = 0;
    std::optional<double> boardYield;  // complete / with a sequence; none without one
};

// A row's step "k/n" (1 <= k <= n, up to 4 digits each): {k, n}; any other
// text, or none, is a single image: {1, 1}.
std::pair<int, int> StepOf(std::string_view step);

// The boards' sequences counted a row at a time. A sequence's rows come
// close together in time: one whose last row is a day older than the latest
// row seen is counted as incomplete and let go, so that it holds the open
// sequences alone; a sequence still open at the end is incomplete.
class SequenceTally {
  public:
    void Add(const RecordedAttempt& attempt, bool passed);
    // The sequences counted and the complete ones of them.
    std::pair<std::int64_t, std::int64_t> Counted() const {
        return {counted_ + std::int64_t(open_.size()), complete_};
    }

  private:
    struct Open {
        int steps = 1;                  // n: the most any of its rows told
        std::vector<bool> passed;       // by step, from 1
        int stepsPassed = 0;            // of 1..steps
        std::chrono::sys_seconds last;  // its latest row's time
    };
    // Counts the sequences whose last row is older than a day before `now`.
    void LetGoBefore(std::chrono::sys_seconds now);

    std::map<std::string, Open, std::less<>> open_;
    std::int64_t counted_ = 0;  // closed: complete, or let go
    std::int64_t complete_ = 0;
    std::optional<std::chrono::sys_seconds> latest_;
    std::size_t sinceSweep_ = 0;
};

// The shares and times of `group` from its counts: `firstPassed` of its
// boardsWithId, and the seconds of `timed` attempts summed in tenths, whose
// 95th percentile is `p95Tenths` (none without a timed attempt).
void SetShares(ReportGroup* group, std::int64_t firstPassed, std::int64_t timed,
               std::int64_t tenthsSum, std::optional<std::int64_t> p95Tenths);

class FirstAttempts;

// The room that the first-attempt tables of a report's groups share: past
// `spillAt` bytes held by them all it moves every table's boards, each
// sorted, into one temporary file of the round, so that a report of
// thousands of groups holds about `spillAt` whatever the number of boards.
// Where no temporary file can be made its tables hold them all. It outlives
// its tables.
class SpillRoom {
  public:
    static constexpr std::size_t kSpillAt = 24 << 20;
    explicit SpillRoom(std::size_t spillAt = kSpillAt) : spillAt_(spillAt) {}
    SpillRoom(const SpillRoom&) = delete;
    SpillRoom& operator=(const SpillRoom&) = delete;

  private:
    friend class FirstAttempts;
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Tells the room that a table holds `before` bytes less and `after` more,
    // and spills when they are too many.
    void Held(std::size_t before, std::size_t after);
    // Moves every table's boards into a file of the round; false, the tables
    // holding them still, when no file takes them.
    bool Spill();

    std::size_t spillAt_;
    std::size_t held_ = 0;
    std::vector<FirstAttempts*> tables_;
    std::vector<std::unique_ptr<std::FILE, CloseFile>> rounds_;
    bool spillFailed_ = false;
};

// Each board's first attempt, by time; of two at the same time, the one
// given first: whether it passed. Kept close, for records of millions of
// boards: a board costs some 50 bytes (and a long ID's bytes), in a flat
// table that finds it by its ID's hash, held beside it; its room (its own, of
// `spillAt` bytes, or one it shares) moves the boards it holds, sorted, into
// temporary files, and it counts them all by merging them at the end.
class FirstAttempts {
  public:
    static constexpr std::size_t kSpillAt = 8 << 20;
    explicit FirstAttempts(std::size_t spillAt = kSpillAt);
    // A table in the shared `room`, which outlives it; none: a room of its
    // own of kSpillAt.
    explicit FirstAttempts(SpillRoom* room);
    ~FirstAttempts();
    FirstAttempts(const FirstAttempts&) = delete;
    FirstAttempts& operator=(const FirstAttempts&) = delete;

    void Add(std::string_view board, std::chrono::sys_seconds time, bool passed);

    struct Counted {
        std::int64_t boards = 0;
        std::int64_t passed = 0;  // boards whose first attempt passed
    };
    Counted Count() const;

  private:
    friend class SpillRoom;
    // A board's ID of up to kShortId bytes is held in its slot, its length
    // in the last byte; a longer one in ids_ (a 4-byte length, then the
    // bytes), its place there in the slot's first 8 bytes, the last kLongId.
    static constexpr std::size_t kShortId = 15;
    static constexpr unsigned char kLongId = 0xFF;
    struct Slot {
        std::uint64_t hash = 0;  // its ID's; 0: an empty slot (an ID's hash of 0 is taken as 1)
        std::int64_t timeAndPassed = 0;  // the time's seconds doubled, plus 1 when it passed
        std::array<char, kShortId + 1> id{};
    };
    // Boards moved into a file of the room's: `count` of them from `offset`
    // of the round `round`, in the boards' order (by their IDs' hashes, then
    // their IDs).
    struct Run {
        std::size_t round;
        long offset;
        std::size_t count;
    };
    std::string_view IdOf(const Slot& slot) const;
    // The slot that holds `board` (whose hash is `hash`), or the empty one
    // where it would go: the first from the place the hash's high bits tell
    // that holds it or is empty, so that the slots run nearly in the order
    // of the hashes.
    Slot& SlotOf(std::string_view board, std::uint64_t hash);
    void Grow();
    // The slots of the boards held, in the boards' order.
    std::vector<std::uint32_t> Sorted() const;
    // The bytes it holds.
    std::size_t HeldBytes() const;
    // Writes the boards held, sorted, to `file` of the round `round`; false
    // when the file does not take them.
    bool WriteRun(std::FILE* file, std::size_t round);
    // Lets go of the boards held, once written.
    void Clear();

    std::unique_ptr<SpillRoom> ownRoom_;  // none: it shares room_
    SpillRoom* room_;
    std::vector<Slot> slots_;  // a power of two of them, or none
    int placeShift_ = 0;       // a hash's place: its bits above this one
    std::size_t held_ = 0;     // boards held
    std::string ids_;          // the IDs longer than kShortId
    std::int64_t passed_ = 0;  // of the boards held
    // Boards moved out, in the order they were given.
    std::vector<Run> runs_;
    Run pendingRun_{};  // written to the round being made, until it is whole
};

// What an attempt's outcome tells the figures, told once for all its groups.
struct OutcomeKind {
    bool reachedBoard;
    bool passed;
    bool timed;  // reached a board and has a time of its own: not interrupted
};
OutcomeKind KindOf(std::string_view outcome);

// The figures of one group summed an attempt at a time: it keeps each board
// ID's first attempt and a count per tenth of a second of the times (the
// record keeps tenths, so the 95th percentile stays exact), not the
// attempts.
class GroupTally {
  public:
    // `countsOnly`: the attempts, outcomes, PASS and yield alone, for a
    // chart; no first-pass yield and no times, so nothing kept per board.
    // `room`: where its first attempts spill, shared with other groups;
    // none: a room of its own.
    explicit GroupTally(bool countsOnly = false, SpillRoom* room = nullptr)
        : countsOnly_(countsOnly), firstByBoard_(room) {}
    // `kind`: KindOf(attempt.outcome).
    void Add(const RecordedAttempt& attempt, OutcomeKind kind);
    ReportGroup Summed(std::string name) const;

  private:
    bool countsOnly_;
    ReportGroup counts_;  // its counts and outcomes; its shares made by Summed
    FirstAttempts firstByBoard_;
    // By tenths, ascending: a flat table, for thousands of groups of a
    // hundred times each take a fraction of a tree's room.
    std::vector<std::pair<std::int64_t, std::int64_t>> countByTenths_;
    // In tenths as well, so that every source sums the same way.
    std::int64_t tenthsSum_ = 0;
    std::int64_t timed_ = 0;
};

// The boards' figures of `report`: of `sequences`, `complete` complete.
void SetBoards(Report* report, std::int64_t sequences, std::int64_t complete);

// A report made an attempt at a time, for a source too long to hold.
class ReportTally {
  public:
    // `countsOnly` as for GroupTally.
    explicit ReportTally(const ReportOptions& options, bool countsOnly = false)
        : options_(options), countsOnly_(countsOnly), whole_(countsOnly, &room_) {}
    // An attempt outside the options' range is left out.
    void Add(const RecordedAttempt& attempt);
    Report Made() const;
    const ReportOptions& Options() const { return options_; }

  private:
    ReportOptions options_;
    bool countsOnly_;
    SpillRoom room_;  // of every group's first attempts: before them, to outlive them
    GroupTally whole_;
    SequenceTally sequences_;  // of the whole
    std::map<std::string, GroupTally, std::less<>> groups_;
    int leftOutOfYield_ = 0;
    int leftOutOfTimes_ = 0;
};

Report MakeReport(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options);

// The group an attempt falls in: its hour ("2026-12-14 10:00"), its day, its
// port, its station, its image, its operator, its outcome or its step
// ("1/2"; "1/1" for a row without one).
std::string GroupOf(const RecordedAttempt& attempt, ReportGrouping by, bool utc);
