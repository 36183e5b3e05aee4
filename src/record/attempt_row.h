// One attempt's row as every store of results keeps it: the CSV record, the
// journal of attempts and the line's database.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A row's columns, in order, each by its name in the record's header, as the
// file would hold them (unquoted). A row of a record begun with fewer
// columns has only those.
using AttemptRow = std::vector<std::pair<std::string, std::string>>;

// The value of a row's column `name`; empty when the row has no such column
// (a record begun with fewer columns).
std::string ColumnOf(const AttemptRow& row, std::string_view name);
