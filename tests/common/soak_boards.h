// What the station's soaks share: the kinds of simulated boards they put in,
// about one in ten misbehaving, and the resources a program holds, read from
// /proc, so that a soak can tell whether they stay flat.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "device_simulator.h"
#include "event_words.h"

enum class SoakBoard { Good, Silent, Stalling, HangingUp, Chattering };

inline SimOptions OptionsFor(SoakBoard kind) {
    using namespace std::chrono_literals;
    SimOptions options;
    switch (kind) {
        case SoakBoard::Good:
            break;
        case SoakBoard::Silent:
            options.silent = true;
            break;
        case SoakBoard::Stalling:
            options.stallAtBlock = 2;
            break;
        case SoakBoard::HangingUp:
            options.hangUpAfterBlock = 2;
            break;
        case SoakBoard::Chattering:  // talks through part of the quiet period
            options.chatterGaps.assign(5, 5ms);
            break;
    }
    return options;
}

// The record's word for a board's true outcome; empty: it never answers.
inline std::string TrueOutcome(SoakBoard kind) {
    switch (kind) {
        case SoakBoard::Silent:
            return "";
        case SoakBoard::Stalling:
            return OutcomeName(WriteOutcome::DeviceStopped);
        case SoakBoard::HangingUp:
            return OutcomeName(WriteOutcome::LineLost);
        default:
            return OutcomeName(WriteOutcome::Completed);
    }
}

// What each of `count` boards is, about one in ten misbehaving, drawn from
// `seed`.
inline std::vector<SoakBoard> KindsOfBoards(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<SoakBoard> kinds(static_cast<std::size_t>(count), SoakBoard::Good);
    for (SoakBoard& kind : kinds) {
        if (random() % 10 == 0) kind = static_cast<SoakBoard>(1 + random() % 4);
    }
    return kinds;
}

inline std::size_t EntriesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// What a program holds, read from its folder under /proc ("/proc/self" for
// this one). Sockets are counted apart from the other descriptors: the line's
// database's connection comes and goes with the server.
struct ProcessResources {
    std::size_t sockets = 0;
    std::size_t descriptors = 0;  // other than sockets
    std::size_t threads = 0;
    std::optional<long> residentKiB;  // nullopt: its status does not tell

    static ProcessResources Of(const std::filesystem::path& process) {
        ProcessResources resources;
        for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
            std::error_code error;
            const bool socket =
                std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:");
            ++(socket ? resources.sockets : resources.descriptors);
        }
        resources.threads = EntriesIn(process / "task");
        std::ifstream status(process / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) resources.residentKiB = std::stol(line.substr(6));
        }
        return resources;
    }
};

// A program's open descriptors and what they are, for a failure's message.
inline std::string DescriptorsOf(const std::filesystem::path& process) {
    std::string list;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
        std::error_code error;
        list += entry.path().filename().string() + " -> " +
                std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return list;
}
