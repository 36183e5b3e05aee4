// `kxb710 journal`: what the journal of attempts holds, what waits in it for
// the record and the line's database, and the last results.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "journal.h"
#include "json_front.h"
#include "json_lines.h"
#include "options.h"
#include "record_reader.h"

namespace {

constexpr char kJournalExamples[] =
    "Examples:\n"
    "  kxb710 journal\n"
    "  kxb710 journal --last 5 --json\n\n";

struct JournalCommandOptions {
    std::string journalPath;  // empty: the default place
    int last = 20;
    bool json = false;
};

// What waits for which server, and what a server refused, for `kxb710 journal`.
std::vector<JsonObject> ServersJson(const std::vector<ServerWaiting>& servers) {
    // Servers keep the order in which they came. An empty database id is passed on as no value
    // instead of an empty string, so a server not reached yet cannot be taken for one whose id is
    // blank.
    std::vector<JsonObject> objects;
    for (const ServerWaiting& server : servers) {
        objects.push_back(JsonObject()
                              .String("server", server.server)
                              .String("database_id", server.databaseId.empty()
                                                         ? std::nullopt
                                                         : std::optional(server.databaseId))
                              .Integer("waiting", server.count));
    }
    return objects;
}

std::vector<JsonObject> RefusedJson(const std::vector<JournalRefusal>& refused) {
    std::vector<JsonObject> objects;
    for (const JournalRefusal& refusal : refused) {
        objects.push_back(JsonObject()
                              .String("attempt_id", refusal.attemptId)
                              .String("server", refusal.server)
                              .String("reason", refusal.reason));
    }
    return objects;
}

// Builds the indented lines under the totals, for example "  3 for NAME (not reached yet)" for a
// server with three results and no database id. With nothing waiting and nothing refused the text
// is empty, so the caller can print it without a check.
std::string ServersText(const std::vector<ServerWaiting>& servers,
                        const std::vector<JournalRefusal>& refused) {
    std::string text;
    for (const ServerWaiting& server : servers) {
        text += "  " + std::to_string(server.count) + " for " + server.server +
                (server.databaseId.empty() ? " (not reached yet)"
                                           : " (database " + server.databaseId + ")") +
                "\n";
    }
    // The advice stands once below the list, however many servers it names, and is left out when
    // no result waits for one.
    if (!servers.empty()) {
        text +=
            "  The next kxb710 write or station with --server sends those of every name found "
            "to reach its own database; it asks each name not reached yet which database it "
            "is.\n";
    }
    if (refused.empty()) return text;
    text += "Results the line's database refused (kept here, not sent again): " +
            std::to_string(refused.size()) + "\n";
    for (const JournalRefusal& refusal : refused) {
        text += "  " + refusal.attemptId + " for " + refusal.server + ": " + refusal.reason + "\n";
    }
    return text;
}

// Collects everything from the journal before it prints anything, so a failed read leaves standard
// output empty and gives only a reason on standard error. A journal that cannot be opened and one
// that cannot be read end with the same exit code.
int RunJournal(const JournalCommandOptions& options) {
    const std::string path =
        options.journalPath.empty() ? Journal::DefaultPath() : options.journalPath;
    std::string failure;
    // Read as report reads it: a mistyped name makes nothing.
    const std::unique_ptr<Journal> journal = Journal::OpenToRead(path, &failure);
    if (!journal) {
        std::fprintf(stderr, "journal: %s\n", failure.c_str());
        return kExitUsage;
    }
    int waiting = 0;
    int waitingForServer = 0;
    std::vector<ServerWaiting> servers;
    std::vector<JournalRefusal> refused;
    std::vector<JournalResult> last;
    // The chain stops at the first query that fails, so the reason printed is that query's own and
    // no later call can overwrite it.
    if (!journal->CountWaitingForRecord(&waiting, &failure) ||
        !journal->CountWaitingForServer({}, &waitingForServer, &failure) ||
        !journal->WaitingByServer(&servers, &failure) ||
        !journal->RefusedByServer(&refused, &failure) ||
        !journal->LastResults(options.last, &last, &failure)) {
        std::fprintf(stderr, "journal: %s\n", failure.c_str());
        return kExitUsage;
    }
    // The JSON form returns from inside this block, so the two forms never mix on standard output.
    if (options.json) {
        JsonLinesOutput output(StandardOutputForJsonLines());
        output.Write(JsonEvent("journal")
                         .String("path", journal->Path())
                         .Integer("waiting_for_record", waiting)
                         .Integer("waiting_for_server", waitingForServer)
                         .Objects("servers", ServersJson(servers))
                         .Objects("refused_by_server", RefusedJson(refused)));
        // The summary object goes first, then one object per result, in the order LastResults gave
        // them. Each row carries all its columns as strings under their own names, so a column
        // added to the record appears here without a change.
        for (const JournalResult& result : last) {
            JsonObject row;
            for (const auto& [name, value] : result.row) row.String(name, value);
            output.Write(JsonEvent("journal_result")
                             .String("attempt_id", result.attemptId)
                             .Object("row", row));
        }
        return kExitCompleted;
    }
    std::printf(
        "Journal: %s\nResults waiting for their record: %d\nResults waiting for the line's "
        "database: %d\n",
        journal->Path().c_str(), waiting, waitingForServer);
    std::fputs(ServersText(servers, refused).c_str(), stdout);
    // Without results the heading is left out too, and an empty journal is still a success.
    if (last.empty()) return kExitCompleted;
    // The heading counts the results found, which can be fewer than --last asked for.
    std::printf("\nLast %zu results, newest first:\n", last.size());
    for (const JournalResult& result : last) {
        // The widths are minimums: an outcome shorter than 11 characters is padded, a longer one
        // is printed whole and pushes the rest of its line to the right.
        std::printf("%s  %-11s  %-12s  %s  %s\n", ColumnOf(result.row, "time").c_str(),
                    ColumnOf(result.row, "outcome").c_str(),
                    ColumnOf(result.row, "board_id").c_str(), ColumnOf(result.row, "port").c_str(),
                    result.attemptId.c_str());
    }
    return kExitCompleted;
}

}  // namespace

AddedCommand AddJournalCommand(CLI::App& app) {
    const auto held = std::make_shared<JournalCommandOptions>();
    // The options below bind to fields of the shared object through this reference. The returned
    // function captures the pointer, not the reference, and so keeps the fields alive until the
    // command runs.
    JournalCommandOptions& options = *held;
    CLI::App* journal = app.add_subcommand(
        "journal",
        "Show the journal of attempts: how many results wait for their record, and "
        "the last results");
    journal->footer(Footer(kJournalExamples, kJournalExitCodeHelp));
    // The default path appears only in the help text. When the option is not given the field stays
    // empty, and RunJournal picks the default place itself.
    journal
        ->add_option("--journal", options.journalPath,
                     "The journal (default: " + Journal::DefaultPath() + ")")
        ->type_name("FILE");
    // A count outside 0 to 100000 is refused while parsing, before the journal is opened. The
    // default in the help is read from the field at this point, so the field must already hold its
    // 20.
    journal->add_option("--last", options.last, "How many of the last results to show")
        ->type_name("N")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    journal->add_flag("--json", options.json,
                      "Print JSON objects instead: one of type \"journal\", then one of type "
                      "\"journal_result\" per result (docs/json-lines.md)");
    return {journal, [held] { return RunJournal(*held); }};
}
