/*
 * Attempts are summed one at a time into report figures, so that none has to be kept.
 * ReportTally::Add drops those outside the time range, classes the outcome once, and hands the
 * attempt to the whole's tally, the sequences' tally and its group's tally; Made turns the sums
 * into shares. Each GroupTally keeps counts, a table of times by tenths and a FirstAttempts hash
 * table of boards. The tables of one report share a SpillRoom, which moves their boards as sorted
 * runs into scratch files when they hold too much, and Count merges those runs with the boards
 * still held.
 */
#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "event_words.h"
#include "scratch_file.h"
#include "write_record.h"

using namespace std::chrono;

namespace {

// Both directions, word to grouping and back, read this one table. A grouping without a row here
// cannot be asked for by word, and its name comes out as "".
constexpr struct {
    ReportGrouping grouping;
    const char* name;
} kGroupings[] = {
    {ReportGrouping::None, "none"},         {ReportGrouping::Hour, "hour"},
    {ReportGrouping::Day, "day"},           {ReportGrouping::Slot, "slot"},
    {ReportGrouping::Station, "station"},   {ReportGrouping::Image, "image"},
    {ReportGrouping::Operator, "operator"}, {ReportGrouping::Outcome, "outcome"},
    {ReportGrouping::Step, "step"},
};

}  // namespace

// The match is exact, case included: "hour" is found, "Hour" is not.
std::optional<ReportGrouping> ParseGrouping(const std::string& word) {
    for (const auto& known : kGroupings) {
        if (word == known.name) return known.grouping;
    }
    return std::nullopt;
}

const char* GroupingName(ReportGrouping grouping) {
    for (const auto& known : kGroupings) {
        if (grouping == known.grouping) return known.name;
    }
    return "";
}

namespace {

// The column whose value is the attempt's group; none for a grouping by time.
const std::string* ColumnGroupOf(const RecordedAttempt& attempt, ReportGrouping by) {
    // The switch names every grouping and has no default, so that a compiler that warns of
    // unhandled values points here when one is added. The pointer returned goes into the attempt
    // and lasts no longer than it.
    switch (by) {
        case ReportGrouping::Slot:
            return &attempt.port;
        case ReportGrouping::Station:
            return &attempt.station;
        case ReportGrouping::Image:
            return &attempt.image;
        case ReportGrouping::Operator:
            return &attempt.operatorName;
        case ReportGrouping::Outcome:
            return &attempt.outcome;
        case ReportGrouping::None:
        case ReportGrouping::Hour:
        case ReportGrouping::Day:
        case ReportGrouping::Step:
            break;
    }
    return nullptr;
}

}  // namespace

std::string GroupOf(const RecordedAttempt& attempt, ReportGrouping by, bool utc) {
    if (const std::string* column = ColumnGroupOf(attempt, by)) return *column;
    // The first 13 characters run up to the hour, as in "2026-12-14 10", and the first 10 up to
    // the day. Names of this form sort by time, so the groups come out in time order.
    if (by == ReportGrouping::Hour) return MomentText(attempt.time, utc).substr(0, 13) + ":00";
    if (by == ReportGrouping::Day) return MomentText(attempt.time, utc).substr(0, 10);
    // The step's text is taken as it stands, not read by StepOf: a malformed step is a group of
    // its own here, though the sequences count it as 1/1.
    if (by == ReportGrouping::Step) return attempt.step.empty() ? "1/1" : attempt.step;
    return "";
}

OutcomeKind KindOf(std::string_view outcome) {
    const bool reached = OutcomeReachedABoard(outcome);
    return {reached, outcome == OutcomeName(WriteOutcome::Completed),
            reached && outcome != OutcomeName(WriteOutcome::Interrupted)};
}

void GroupTally::Add(const RecordedAttempt& attempt, OutcomeKind kind) {
    ++counts_.attempts;
    ++counts_.outcomes[attempt.outcome];
    // Attempts and outcomes are counted above this, so they take in the attempts that reached no
    // board; all that follows leaves those out.
    if (!kind.reachedBoard) return;
    ++counts_.reachedBoard;
    const bool passed = kind.passed;
    if (passed) ++counts_.passed;
    // With counts only, timed_ stays 0 and the board table empty, and from that Summed leaves the
    // times and the first-pass yield unset.
    if (countsOnly_) return;
    if (kind.timed) {
        // Rounded, not cut off: a product that comes out a hair under 123 in binary must still
        // count as 123 tenths.
        const std::int64_t tenths = std::llround(attempt.seconds * 10);
        tenthsSum_ += tenths;
        ++timed_;
        // A count held is at least 1, so the pair with count 0 sorts just before the entry of the
        // same tenths: the search lands on that entry, or on the place where a new one keeps the
        // table ascending.
        const auto at = std::lower_bound(countByTenths_.begin(), countByTenths_.end(),
                                         std::pair(tenths, std::int64_t(0)));
        if (at != countByTenths_.end() && at->first == tenths) {
            ++at->second;
        } else {
            countByTenths_.insert(at, {tenths, 1});
        }
    }
    // Each board's first attempt that reached it.
    if (!attempt.boardId.empty()) firstByBoard_.Add(attempt.boardId, attempt.time, passed);
}

namespace {

// A board ID's hash as the tables keep it: never 0, which marks an empty slot.
std::uint64_t HashOf(std::string_view board) {
    const std::uint64_t hash = std::hash<std::string_view>()(board);
    // Boards whose hashes are 0 and 1 then share the value 1, which does no harm, as equal hashes
    // are told apart by their IDs.
    return hash == 0 ? 1 : hash;
}

// The order of the boards in the files and the merge: by their IDs' hashes,
// then their IDs, so that boards are told apart by a number.
bool Before(std::uint64_t hash, std::string_view board, std::uint64_t otherHash,
            std::string_view other) {
    return hash != otherHash ? hash < otherHash : board < other;
}

}  // namespace

FirstAttempts::FirstAttempts(std::size_t spillAt)
    : ownRoom_(std::make_unique<SpillRoom>(spillAt)), room_(ownRoom_.get()) {
    // The room keeps this table's bare address until the destructor takes it out, so a table must
    // stay where it was made.
    room_->tables_.push_back(this);
}

FirstAttempts::FirstAttempts(SpillRoom* room)
    : ownRoom_(room ? nullptr : std::make_unique<SpillRoom>(kSpillAt)),
      room_(room ? room : ownRoom_.get()) {
    room_->tables_.push_back(this);
}

FirstAttempts::~FirstAttempts() {
    // Otherwise the next spill of a shared room would go through a table that no longer exists.
    std::erase(room_->tables_, this);
    room_->held_ -= HeldBytes();
}

// Capacity, not size: the room limits the memory allocated, whether or not boards fill it yet.
std::size_t FirstAttempts::HeldBytes() const {
    return slots_.capacity() * sizeof(Slot) + ids_.capacity();
}

// Knows only the boards still held: one that has moved to a file gets a new slot here when it
// comes again, and Count settles which of its attempts was first.
void FirstAttempts::Add(std::string_view board, sys_seconds time, bool passed) {
    // Time and result share one number: second 100 gives 201 when passed and 200 when not. A shift
    // right by one gives back 100 for both, and the lowest bit is the result.
    const std::int64_t timeAndPassed = time.time_since_epoch().count() * 2 + (passed ? 1 : 0);
    const std::uint64_t hash = HashOf(board);
    // Taken before SlotOf, which may allocate the first slots; measured later, the room would
    // never hear of them.
    const std::size_t before = HeldBytes();
    Slot& slot = SlotOf(board, hash);
    if (slot.hash != 0) {
        // The result bit is shifted out first. Otherwise, at the same second, a failure (200)
        // would count as earlier than a pass (201) already held, where the attempt given first
        // must stay.
        if ((timeAndPassed >> 1) >= (slot.timeAndPassed >> 1)) return;
        // Swaps the old result for the new in the count: plus 1 when a pass replaces a failure,
        // minus 1 the other way round, 0 when they are alike.
        passed_ += (passed ? 1 : 0) - (slot.timeAndPassed & 1);
        slot.timeAndPassed = timeAndPassed;
        return;
    }
    slot.hash = hash;
    slot.timeAndPassed = timeAndPassed;
    // A short ID's last byte is its length, 0 to 15, and so cannot be mistaken for kLongId.
    if (board.size() <= kShortId) {
        std::memcpy(slot.id.data(), board.data(), board.size());
        slot.id.back() = static_cast<char>(board.size());
    } else {
        // An offset, not a pointer, as ids_ moves when it grows. With 48 bytes in ids_, a 20-byte
        // ID gets place 48 and leaves ids_ at 72 bytes.
        const std::uint64_t place = ids_.size();
        const auto length = static_cast<std::uint32_t>(board.size());
        ids_.append(reinterpret_cast<const char*>(&length), sizeof length).append(board);
        std::memcpy(slot.id.data(), &place, sizeof place);
        slot.id.back() = static_cast<char>(kLongId);
    }
    ++held_;
    if (passed) ++passed_;
    // At most three in four slots taken, so that a board is found in a few.
    if (held_ * 4 > slots_.size() * 3) {
        // Counted as grown first: where twice the slots would pass the room,
        // the boards move into a file instead, this table's too, and the
        // room never holds the old slots and the new at once past its bytes.
        const std::size_t grown = HeldBytes() + slots_.capacity() * sizeof(Slot);
        room_->Held(before, grown);
        if (held_ == 0) return;  // moved out
        Grow();
        // Puts the bytes truly allocated in place of the estimate. This call may spill as well, so
        // nothing after it relies on the slots.
        room_->Held(grown, HeldBytes());
        return;
    }
    // Comes last, as it may spill and clear this very table, after which the reference to the slot
    // is void.
    room_->Held(before, HeldBytes());
}

void SpillRoom::Held(std::size_t before, std::size_t after) {
    // When a table shrinks the unsigned difference wraps round, and adding it still gives the
    // right sum.
    held_ += after - before;
    // One failure ends spilling for the life of the room, so that later calls do not each try to
    // write all the boards again.
    if (held_ > spillAt_ && !spillFailed_) spillFailed_ = !Spill();
}

// Works in two passes: every table writes its run first, and only when the file has taken them all
// do the tables clear. A failure on the way closes the file and leaves every board where it was.
bool SpillRoom::Spill() {
    std::unique_ptr<std::FILE, CloseFile> round(OpenScratchFile());
    if (!round) return false;
    for (FirstAttempts* table : tables_) {
        // The number of rounds so far is the index this file gets when it is added below.
        if (!table->WriteRun(round.get(), rounds_.size())) return false;
    }
    // Buffered writes may fail only when they are flushed, on a full disk for one, so this must
    // succeed before any board is let go.
    if (std::fflush(round.get()) != 0) return false;
    rounds_.push_back(std::move(round));
    // Written whole: only now may the tables let go.
    for (FirstAttempts* table : tables_) {
        // WriteRun leaves pendingRun_ alone for an empty table, where it may still tell of an
        // earlier round; adding it would count that run twice.
        if (table->held_ != 0) table->runs_.push_back(table->pendingRun_);
        table->Clear();
    }
    // Summed anew rather than left at 0, as an emptied string may still report some capacity.
    held_ = 0;
    for (const FirstAttempts* table : tables_) held_ += table->HeldBytes();
    return true;
}

std::vector<std::uint32_t> FirstAttempts::Sorted() const {
    // The slots run nearly in the order of their hashes (SlotOf): a board
    // sits a few slots past its place at most, but for those whose places
    // are near the end and that went round to the first slots. Those are
    // put last, and the few boards out of their order moved one by one.
    std::vector<std::uint32_t> sorted;
    sorted.reserve(held_);
    std::vector<std::uint32_t> wentRound;
    bool beforeAnEmptySlot = true;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const std::uint64_t hash = slots_[i].hash;
        if (hash == 0) {
            beforeAnEmptySlot = false;
            continue;
        }
        // With 1024 slots, a board whose place is 1023 but that sits in slot 0 went round. It can
        // only have got there past taken slots, so none is found after the first empty one.
        const bool round = beforeAnEmptySlot && (hash >> placeShift_) > i;
        (round ? wentRound : sorted).push_back(static_cast<std::uint32_t>(i));
    }
    sorted.insert(sorted.end(), wentRound.begin(), wentRound.end());
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        const Slot& x = slots_[a];
        const Slot& y = slots_[b];
        return x.hash != y.hash ? x.hash < y.hash : IdOf(x) < IdOf(y);
    };
    // An insertion sort, whose work grows with how far boards are out of order; that is little
    // here, once those that went round stand at the end.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const std::uint32_t slot = sorted[i];
        std::size_t at = i;
        for (; at > 0 && before(slot, sorted[at - 1]); --at) sorted[at] = sorted[at - 1];
        sorted[at] = slot;
    }
    return sorted;
}

bool FirstAttempts::WriteRun(std::FILE* file, std::size_t round) {
    if (held_ == 0) return true;
    // Kept aside rather than added to runs_, as a later table or the flush may still fail. The
    // tables write one after another into the same file, so the offset tells where this one's run
    // starts.
    pendingRun_ = {round, std::ftell(file), held_};
    if (pendingRun_.offset < 0) return false;
    for (const std::uint32_t i : Sorted()) {
        const Slot& slot = slots_[i];
        const std::string_view id = IdOf(slot);
        const auto length = static_cast<std::uint32_t>(id.size());
        // A board takes 20 bytes and its ID: hash, ID length, ID, then time and result, in the
        // machine's own byte order. MergedSource::Next reads them in this order, so the two must
        // change together.
        if (std::fwrite(&slot.hash, sizeof slot.hash, 1, file) != 1 ||
            std::fwrite(&length, sizeof length, 1, file) != 1 ||
            std::fwrite(id.data(), 1, id.size(), file) != id.size() ||
            std::fwrite(&slot.timeAndPassed, sizeof slot.timeAndPassed, 1, file) != 1) {
            return false;
        }
    }
    return true;
}

void FirstAttempts::Clear() {
    // Swapped with an empty one because clear() would keep the memory, and the spill would free
    // nothing. runs_ stays, as it is now the only way to these boards; SlotOf sets placeShift_
    // anew with the next first slots.
    std::vector<Slot>().swap(slots_);
    std::string().swap(ids_);
    held_ = 0;
    passed_ = 0;
}

namespace {

// One sorted source of boards for the merge: a run of them in a file, or
// the ones still held.
struct MergedSource {
    static constexpr std::size_t kChunk = 64 << 10;
    std::FILE* file = nullptr;  // none: the boards held, through `held`
    long offset = 0;            // of the next byte to read from the file
    // The count alone marks the run's end: the buffer may well hold bytes of the next table's run
    // behind it.
    std::size_t left = 0;       // boards of the run not read yet
    // Bytes read from the file, from `at` on not taken yet: each source reads
    // its own, as the runs of many tables share a file.
    std::vector<char> buffer;
    std::size_t at = 0;
    std::function<bool(std::uint64_t*, std::string*, std::int64_t*)> held;
    std::uint64_t hash = 0;  // its ID's
    std::string id;
    std::int64_t timeAndPassed = 0;

    // The next board; false at the end (or where the file cannot be read).
    bool Next() {
        if (!file) return held(&hash, &id, &timeAndPassed);
        if (left == 0) return false;
        --left;
        std::uint32_t length = 0;
        if (!Take(&hash, sizeof hash) || !Take(&length, sizeof length)) return false;
        id.resize(length);
        return Take(id.data(), length) && Take(&timeAndPassed, sizeof timeAndPassed);
    }

    // Hands out the next bytes of the run and refills the buffer when too few are left. With 5
    // bytes left and 8 wanted, the 5 move to the front and the new chunk is read in behind them.
    bool Take(void* into, std::size_t bytes) {
        if (buffer.size() - at < bytes) {
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(at));
            at = 0;
            const std::size_t kept = buffer.size();
            // At least the bytes asked for, so that an ID longer than a chunk still fits.
            buffer.resize(kept + std::max(bytes, kChunk));
            const std::size_t got =
                std::fseek(file, offset, SEEK_SET) == 0
                    ? std::fread(buffer.data() + kept, 1, buffer.size() - kept, file)
                    : 0;
            buffer.resize(kept + got);
            offset += long(got);
            if (buffer.size() < bytes) return false;
        }
        std::memcpy(into, buffer.data() + at, bytes);
        at += bytes;
        return true;
    }
};

}  // namespace

FirstAttempts::Counted FirstAttempts::Count() const {
    // With nothing moved out each board is in one slot, and Add has kept both counts right.
    if (runs_.empty()) return {std::int64_t(held_), passed_};
    // The files and the boards held, each in the boards' order, merged: of a board
    // in several, the first attempt is the earliest; of two at the same
    // time, the one in the earlier source.
    std::vector<MergedSource> sources(runs_.size() + 1);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        sources[i].file = room_->rounds_[runs_[i].round].get();
        sources[i].offset = runs_[i].offset;
        sources[i].left = runs_[i].count;
    }
    const std::vector<std::uint32_t> held = Sorted();
    std::size_t next = 0;
    sources.back().held = [&](std::uint64_t* hash, std::string* id, std::int64_t* timeAndPassed) {
        if (next == held.size()) return false;
        const Slot& slot = slots_[held[next++]];
        *hash = slot.hash;
        *id = IdOf(slot);
        *timeAndPassed = slot.timeAndPassed;
        return true;
    };
    // A heap of the sources by their next board, then their order.
    const auto later = [&](std::size_t a, std::size_t b) {
        const MergedSource& x = sources[a];
        const MergedSource& y = sources[b];
        const bool same = x.hash == y.hash && x.id == y.id;
        return same ? a > b : Before(y.hash, y.id, x.hash, x.id);
    };
    std::vector<std::size_t> heap;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].Next()) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    Counted counted;
    while (!heap.empty()) {
        // Hash and ID are copied, as Next overwrites them in the source while the other sources
        // are still compared with them.
        const std::uint64_t hash = sources[heap.front()].hash;
        const std::string id = sources[heap.front()].id;
        std::int64_t first = sources[heap.front()].timeAndPassed;
        bool any = false;
        while (!heap.empty() && sources[heap.front()].hash == hash &&
               sources[heap.front()].id == id) {
            std::pop_heap(heap.begin(), heap.end(), later);
            const std::size_t source = heap.back();
            heap.pop_back();
            // Sources come in their order: a later one wins only by an earlier time.
            if (any && (sources[source].timeAndPassed >> 1) < (first >> 1)) {
                first = sources[source].timeAndPassed;
            }
            any = true;
            if (sources[source].Next()) {
                heap.push_back(source);
                std::push_heap(heap.begin(), heap.end(), later);
            }
        }
        ++counted.boards;
        counted.passed += first & 1;
    }
    return counted;
}

// The view points into the slot or into ids_, so it holds only until a board is added or the table
// is cleared.
std::string_view FirstAttempts::IdOf(const Slot& slot) const {
    // Read as unsigned: where char is signed, the byte 0xFF would be -1 and never equal kLongId.
    const auto shortLength = static_cast<unsigned char>(slot.id.back());
    if (shortLength != kLongId) return std::string_view(slot.id.data(), shortLength);
    std::uint64_t place = 0;
    std::uint32_t length = 0;
    std::memcpy(&place, slot.id.data(), sizeof place);
    std::memcpy(&length, ids_.data() + place, sizeof length);
    return std::string_view(ids_).substr(place + sizeof length, length);
}

FirstAttempts::Slot& FirstAttempts::SlotOf(std::string_view board, std::uint64_t hash) {
    if (slots_.empty()) {
        slots_.resize(std::size_t(1) << 10);
        // Shifting a 64-bit hash by 54 leaves its top 10 bits, a place from 0 to 1023.
        placeShift_ = 64 - 10;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash >> placeShift_;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        // The whole hash is compared first, so an ID is hardly ever read for a board that is not
        // the one sought.
        if (slot.hash == 0 || (slot.hash == hash && IdOf(slot) == board)) return slot;
    }
}

void FirstAttempts::Grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    // One more high bit now tells the place, so place p becomes 2p or 2p + 1 and the slots stay
    // nearly in the order of the hashes.
    --placeShift_;
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.hash == 0) continue;
        // The boards are known to differ, so the first empty slot will do and no ID is compared.
        std::size_t at = slot.hash >> placeShift_;
        while (slots[at].hash != 0) at = (at + 1) & mask;
        slots[at] = slot;
    }
    slots_.swap(slots);
}

// Each share is left unset where its divisor is 0, so that no data does not read as a share of 0.
void SetShares(ReportGroup* group, std::int64_t firstPassed, std::int64_t timed,
               std::int64_t tenthsSum, std::optional<std::int64_t> p95Tenths) {
    if (group->reachedBoard > 0) group->yield = double(group->passed) / group->reachedBoard;
    if (group->boardsWithId > 0) group->firstPassYield = double(firstPassed) / group->boardsWithId;
    if (timed > 0) group->meanSeconds = double(tenthsSum) / 10 / double(timed);
    if (p95Tenths) group->p95Seconds = double(*p95Tenths) / 10;
}

void SetBoards(Report* report, std::int64_t sequences, std::int64_t complete) {
    report->boardsWithSequence = int(sequences);
    report->boardsComplete = int(complete);
    if (sequences > 0) report->boardYield = double(complete) / double(sequences);
}

ReportGroup GroupTally::Summed(std::string name) const {
    // Works on a copy, so the tally itself is unchanged and can take more attempts.
    ReportGroup group = counts_;
    group.name = std::move(name);
    const FirstAttempts::Counted firsts = firstByBoard_.Count();
    group.boardsWithId = static_cast<int>(firsts.boards);
    const std::int64_t firstPassed = firsts.passed;
    std::optional<std::int64_t> p95Tenths;
    if (timed_ > 0) {
        // Nearest rank: the smallest value with at least 95 % at or below it.
        const auto rank =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(0.95 * double(timed_))));
        std::int64_t atOrBelow = 0;
        // Needs the ascending order that Add keeps. Of 30 times the rank is 29: with 20 at 120
        // tenths, 8 at 125 and 2 at 140, the running sums are 20, 28 and 30, and the result is
        // 140, or 14.0 seconds.
        for (const auto& [tenths, count] : countByTenths_) {
            atOrBelow += count;
            if (atOrBelow < rank) continue;
            p95Tenths = tenths;
            break;
        }
    }
    SetShares(&group, firstPassed, timed_, tenthsSum_, p95Tenths);
    return group;
}

std::pair<int, int> StepOf(std::string_view step) {
    // Anything but one to four digits reads as 0, which the range check below turns into {1, 1}.
    // In "2/3/4" the second part is "3/4", so that is a single image too.
    const auto number = [](std::string_view digits) {
        int value = 0;
        const bool read =
            !digits.empty() && digits.size() <= 4 &&
            std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
        return read ? value : 0;
    };
    const std::size_t slash = step.find('/');
    if (slash == std::string_view::npos) return {1, 1};
    const int k = number(step.substr(0, slash)), n = number(step.substr(slash + 1));
    if (k < 1 || k > n) return {1, 1};
    return {k, n};
}

void SequenceTally::Add(const RecordedAttempt& attempt, bool passed) {
    const auto [k, n] = StepOf(attempt.step);
    // Without a sequence ID no other row can add the missing steps, so the row is closed at once:
    // complete if it passed as a single step.
    if (attempt.sequenceId.empty()) {
        ++counted_;
        if (passed && n == 1) ++complete_;
        return;
    }
    if (!latest_ || attempt.time > *latest_) latest_ = attempt.time;
    // Going through all open sequences at every row would be slow, so it is done at each 4096th
    // with a sequence ID. It comes before the lookup, as it may erase the very entry that would be
    // found.
    if (++sinceSweep_ == 4096) {
        sinceSweep_ = 0;
        LetGoBefore(*latest_);
    }
    auto found = open_.find(attempt.sequenceId);
    if (found == open_.end()) found = open_.emplace(attempt.sequenceId, Open{}).first;
    Open& sequence = found->second;
    sequence.last = std::max(sequence.last, attempt.time);
    sequence.steps = std::max(sequence.steps, n);
    if (passed) {
        if (sequence.passed.size() < std::size_t(k)) sequence.passed.resize(k);
        // A step passed twice counts once. For 1/2 passed, 2/2 failed, then 2/2 passed,
        // stepsPassed goes 1, 1, 2, and the last closes the sequence as complete.
        if (!sequence.passed[k - 1]) {
            sequence.passed[k - 1] = true;
            ++sequence.stepsPassed;
        }
    }
    if (sequence.stepsPassed < sequence.steps) return;
    ++counted_;
    ++complete_;
    open_.erase(found);
}

void SequenceTally::LetGoBefore(sys_seconds now) {
    std::erase_if(open_, [&](const auto& sequence) {
        // Exactly a day is still kept: a last row at 10:00 stays open while the latest row is at
        // 10:00 the next day, and is let go at 10:00:01.
        if (sequence.second.last + days(1) >= now) return false;
        ++counted_;
        return true;
    });
}

void ReportTally::Add(const RecordedAttempt& attempt) {
    // An attempt left out here touches no count, not even the left-out ones. Since the start is
    // included and the end is not, two reports that meet at one moment share no attempt.
    if (options_.since && attempt.time < *options_.since) return;
    if (options_.until && attempt.time >= *options_.until) return;
    const OutcomeKind kind = KindOf(attempt.outcome);
    if (!kind.reachedBoard) ++leftOutOfYield_;
    if (kind.reachedBoard && !kind.timed) ++leftOutOfTimes_;
    whole_.Add(attempt, kind);
    if (!countsOnly_) sequences_.Add(attempt, kind.passed);
    if (options_.by == ReportGrouping::None) return;
    // A column's value is its group's name: looked up without a copy.
    const std::string* column = ColumnGroupOf(attempt, options_.by);
    auto group = column ? groups_.find(*column) : groups_.end();
    if (group == groups_.end()) {
        // Groupings by time or step have no column and come here for every attempt; try_emplace
        // then finds the group if it exists. A new tally is built in place in the map, whose nodes
        // do not move, as the room holds the address of its table.
        group = groups_
                    .try_emplace(column ? *column : GroupOf(attempt, options_.by, options_.utc),
                                 countsOnly_, &room_)
                    .first;
    }
    group->second.Add(attempt, kind);
}

Report ReportTally::Made() const {
    Report report;
    report.options = options_;
    // The map's order is what puts the groups in order of name.
    for (const auto& [name, tally] : groups_) report.groups.push_back(tally.Summed(name));
    report.whole = whole_.Summed("");
    report.leftOutOfYield = leftOutOfYield_;
    report.leftOutOfTimes = leftOutOfTimes_;
    const auto [sequences, complete] = sequences_.Counted();
    SetBoards(&report, sequences, complete);
    return report;
}

Report MakeReport(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options) {
    ReportTally tally(options);
    for (const RecordedAttempt& attempt : attempts) tally.Add(attempt);
    return tally.Made();
}
