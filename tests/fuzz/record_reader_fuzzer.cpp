// `kxb710 report` reads record files that any program may have written or
// cut short: whatever they hold, reading ends, and what it gives is sound.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t fields = 0;
    for (const auto& row : ParseCsv(text)) {
        FuzzCheck(!row.empty(), "a row has a field");
        for (const std::string& field : row) {
            fields += field.size();
            ParseMoment(field, true);
        }
    }
    FuzzCheck(fields <= size, "no field holds more than the text");
    std::string failure;
    if (RecordRead read; ReadRecordText(text, &read, &failure)) {
        for (const RecordedAttempt& attempt : read.attempts) {
            FuzzCheck(attempt.seconds >= 0, "no attempt took negative time");
        }
    } else {
        FuzzCheck(!failure.empty(), "a refusal says why");
    }
    return 0;
}
