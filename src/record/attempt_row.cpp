/*
 * Finds a row's value by scanning its columns in order.
 */
#include "attempt_row.h"

std::string ColumnOf(const AttemptRow& row, std::string_view name) {
    for (const auto& [column, value] : row) {
        // With duplicate names, the first wins.
        if (column == name) return value;
    }
    return {};
}
