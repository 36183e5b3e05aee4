#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "event_words.h"
#include "write_record.h"

using namespace std::chrono;

namespace {

constexpr struct {
    ReportGrouping grouping;
    const char* name;
} kGroupings[] = {
    {ReportGrouping::None, "none"},         {ReportGrouping::Hour, "hour"},
    {ReportGrouping::Day, "day"},           {ReportGrouping::Slot, "slot"},
    {ReportGrouping::Station, "station"},   {ReportGrouping::Image, "image"},
    {ReportGrouping::Operator, "operator"}, {ReportGrouping::Outcome, "outcome"},
};

}  // namespace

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

std::string GroupOf(const RecordedAttempt& attempt, ReportGrouping by, bool utc) {
    switch (by) {
        case ReportGrouping::None:
            return "";
        case ReportGrouping::Hour:
            return MomentText(attempt.time, utc).substr(0, 13) + ":00";
        case ReportGrouping::Day:
            return MomentText(attempt.time, utc).substr(0, 10);
        case ReportGrouping::Slot:
            return attempt.port;
        case ReportGrouping::Station:
            return attempt.station;
        case ReportGrouping::Image:
            return attempt.image;
        case ReportGrouping::Operator:
            return attempt.operatorName;
        case ReportGrouping::Outcome:
            return attempt.outcome;
    }
    return "";
}

void GroupTally::Add(const RecordedAttempt& attempt) {
    ++counts_.attempts;
    ++counts_.outcomes[attempt.outcome];
    if (!OutcomeReachedABoard(attempt.outcome)) return;
    ++counts_.reachedBoard;
    const bool passed = attempt.outcome == OutcomeName(WriteOutcome::Completed);
    if (passed) ++counts_.passed;
    if (countsOnly_) return;
    if (attempt.outcome != OutcomeName(WriteOutcome::Interrupted)) {
        const std::int64_t tenths = std::llround(attempt.seconds * 10);
        tenthsSum_ += tenths;
        ++timed_;
        ++countByTenths_[tenths];
    }
    // Each board's first attempt that reached it.
    if (!attempt.boardId.empty()) firstByBoard_.Add(attempt.boardId, attempt.time, passed);
}

namespace {

// The 24 high bits of a hash: its low bits tell the slot.
std::uint64_t HashTag(std::size_t hash) { return std::uint64_t(hash) >> 40; }

}  // namespace

void FirstAttempts::Add(std::string_view board, sys_seconds time, bool passed) {
    const std::int64_t timeAndPassed = time.time_since_epoch().count() * 2 + (passed ? 1 : 0);
    const std::size_t hash = std::hash<std::string_view>()(board);
    std::uint32_t& slot = SlotOf(board, hash);
    if (slot != 0) {
        Entry& first = entries_[slot - 1];
        if ((timeAndPassed >> 1) >= (first.timeAndPassed >> 1)) return;
        passed_ += (passed ? 1 : 0) - (first.timeAndPassed & 1);
        first.timeAndPassed = timeAndPassed;
        return;
    }
    const auto length = static_cast<std::uint32_t>(board.size());
    entries_.push_back({timeAndPassed, std::uint64_t(ids_.size()) << 24 | HashTag(hash)});
    ids_.append(reinterpret_cast<const char*>(&length), sizeof length).append(board);
    slot = static_cast<std::uint32_t>(entries_.size());
    if (passed) ++passed_;
    if (entries_.size() * 2 > slots_.size()) Grow();
    const std::size_t held = entries_.size() * sizeof(Entry) + ids_.size() +
                             slots_.size() * sizeof(std::uint32_t);
    if (held > spillAt_ && !spillFailed_) spillFailed_ = !Spill();
}

std::vector<std::uint32_t> FirstAttempts::Sorted() const {
    std::vector<std::uint32_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        return IdOf(entries_[a]) < IdOf(entries_[b]);
    });
    return order;
}

bool FirstAttempts::Spill() {
    std::unique_ptr<std::FILE, CloseFile> run(std::tmpfile());
    if (!run) return false;
    for (const std::uint32_t i : Sorted()) {
        const std::string_view id = IdOf(entries_[i]);
        const auto length = static_cast<std::uint32_t>(id.size());
        if (std::fwrite(&length, sizeof length, 1, run.get()) != 1 ||
            std::fwrite(id.data(), 1, id.size(), run.get()) != id.size() ||
            std::fwrite(&entries_[i].timeAndPassed, sizeof(std::int64_t), 1, run.get()) != 1) {
            return false;
        }
    }
    if (std::fflush(run.get()) != 0) return false;
    runs_.push_back(std::move(run));
    std::vector<Entry>().swap(entries_);
    std::string().swap(ids_);
    std::vector<std::uint32_t>().swap(slots_);
    passed_ = 0;
    return true;
}

namespace {

// One sorted source of boards for the merge: a file of them, or the ones
// still held.
struct MergedSource {
    std::FILE* file = nullptr;  // none: the boards held, through `held`
    std::function<bool(std::string*, std::int64_t*)> held;
    std::string id;
    std::int64_t timeAndPassed = 0;

    // The next board; false at the end (or where the file cannot be read).
    bool Next() {
        if (!file) return held(&id, &timeAndPassed);
        std::uint32_t length = 0;
        if (std::fread(&length, sizeof length, 1, file) != 1) return false;
        id.resize(length);
        return std::fread(id.data(), 1, length, file) == length &&
               std::fread(&timeAndPassed, sizeof timeAndPassed, 1, file) == 1;
    }
};

}  // namespace

FirstAttempts::Counted FirstAttempts::Count() const {
    if (runs_.empty()) return {std::int64_t(entries_.size()), passed_};
    // The files and the boards held, each sorted by ID, merged: of a board
    // in several, the first attempt is the earliest; of two at the same
    // time, the one in the earlier source.
    std::vector<MergedSource> sources(runs_.size() + 1);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        sources[i].file = runs_[i].get();
        std::rewind(sources[i].file);
    }
    const std::vector<std::uint32_t> held = Sorted();
    std::size_t next = 0;
    sources.back().held = [&](std::string* id, std::int64_t* timeAndPassed) {
        if (next == held.size()) return false;
        *id = IdOf(entries_[held[next]]);
        *timeAndPassed = entries_[held[next++]].timeAndPassed;
        return true;
    };
    // A heap of the sources by their next ID, then their order.
    const auto later = [&](std::size_t a, std::size_t b) {
        return sources[a].id != sources[b].id ? sources[a].id > sources[b].id : a > b;
    };
    std::vector<std::size_t> heap;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].Next()) heap.push_back(i);
    }
    std::make_heap(heap.begin(), heap.end(), later);
    Counted counted;
    while (!heap.empty()) {
        const std::string id = sources[heap.front()].id;
        std::int64_t first = sources[heap.front()].timeAndPassed;
        bool any = false;
        while (!heap.empty() && sources[heap.front()].id == id) {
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

std::string_view FirstAttempts::IdOf(const Entry& entry) const {
    const std::size_t place = entry.placeAndHash >> 24;
    std::uint32_t length = 0;
    std::memcpy(&length, ids_.data() + place, sizeof length);
    return std::string_view(ids_).substr(place + sizeof length, length);
}

std::uint32_t& FirstAttempts::SlotOf(std::string_view board, std::size_t hash) {
    if (slots_.empty()) slots_.resize(1024);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::uint32_t& slot = slots_[at];
        if (slot == 0) return slot;
        const Entry& entry = entries_[slot - 1];
        if ((entry.placeAndHash & 0xFFFFFF) == HashTag(hash) && IdOf(entry) == board) {
            return slot;
        }
    }
}

void FirstAttempts::Grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t at = std::hash<std::string_view>()(IdOf(entries_[i])) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = static_cast<std::uint32_t>(i + 1);
    }
    slots_.swap(slots);
}

void SetShares(ReportGroup* group, std::int64_t firstPassed, std::int64_t timed,
               std::int64_t tenthsSum, std::optional<std::int64_t> p95Tenths) {
    if (group->reachedBoard > 0) group->yield = double(group->passed) / group->reachedBoard;
    if (group->boardsWithId > 0) group->firstPassYield = double(firstPassed) / group->boardsWithId;
    if (timed > 0) group->meanSeconds = double(tenthsSum) / 10 / double(timed);
    if (p95Tenths) group->p95Seconds = double(*p95Tenths) / 10;
}

ReportGroup GroupTally::Summed(std::string name) const {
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

void ReportTally::Add(const RecordedAttempt& attempt) {
    if (options_.since && attempt.time < *options_.since) return;
    if (options_.until && attempt.time >= *options_.until) return;
    if (!OutcomeReachedABoard(attempt.outcome)) ++leftOutOfYield_;
    if (attempt.outcome == OutcomeName(WriteOutcome::Interrupted)) ++leftOutOfTimes_;
    whole_.Add(attempt);
    if (options_.by != ReportGrouping::None) {
        groups_.try_emplace(GroupOf(attempt, options_.by, options_.utc), countsOnly_)
            .first->second.Add(attempt);
    }
}

Report ReportTally::Made() const {
    Report report;
    report.options = options_;
    for (const auto& [name, tally] : groups_) report.groups.push_back(tally.Summed(name));
    report.whole = whole_.Summed("");
    report.leftOutOfYield = leftOutOfYield_;
    report.leftOutOfTimes = leftOutOfTimes_;
    return report;
}

Report MakeReport(const std::vector<RecordedAttempt>& attempts, const ReportOptions& options) {
    ReportTally tally(options);
    for (const RecordedAttempt& attempt : attempts) tally.Add(attempt);
    return tally.Made();
}
