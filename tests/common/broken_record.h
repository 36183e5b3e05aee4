// A record with one damaged row, a quote that its writer never closed (a row
// cut short, an edit by hand), between whole rows whose messages hold commas,
// quotes and line breaks: as both the report and the record's "each row
// once" check meet it.
#pragma once

#include <cstdio>
#include <string>

// Two whole rows, the broken one, then a thousand whole rows.
inline constexpr int kWholeRowsAroundTheBrokenOne = 1002;
inline constexpr int kTheBrokenRow = 3;  // of the rows after the header

// The attempt ID of the `n`th whole row, from 1.
inline std::string WholeRowAttemptId(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

inline std::string RecordWithABrokenRow() {
    std::string text =
        "time,host,port,usb_vid_pid,usb_serial,image,image_bytes,blocks,crc32,outcome,exit_code,"
        "seconds,message,image_sha256,attempt_id,board_id,operator,station\r\n";
    for (int n = 1; n <= kWholeRowsAroundTheBrokenOne; ++n) {
        if (n == kTheBrokenRow) {
            text += "2026-12-14T08:02:00+01:00,A,p1,,,dsp.k7d,1000,4,X,no answer,7,5.0,\"cut short\r\n";
        }
        text += "2026-12-14T09:" + std::to_string(10 + n % 50) +
                ":00+01:00,A,p1,,,dsp.k7d,1000,4,X,completed,0,20.0,\"ok, \"\"whole\"\"\r\n"
                "second line\",," + WholeRowAttemptId(n) + ",B-" + std::to_string(n) + ",Ann,line 3\r\n";
    }
    return text;
}
