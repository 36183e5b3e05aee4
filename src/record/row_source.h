// The rows of attempts, one at a time, from whichever store keeps them: a
// CSV record, the journal of attempts or the line's database. A reader of
// rows takes them from a RowSource and need not know which store it is.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "attempt_row.h"

// Where a row stands in its source, for a note of a row that cannot be used.
struct RowPlace {
    std::size_t number = 0;  // 1 for its source's first row (a record's after its header)
    // The attempt ID its source keeps it under (the journal's); empty where
    // the source keeps rows by their order only.
    std::string_view key;
    // A record's row whose quote was left open: its last field cut at the
    // line's end, so that the row is not whole.
    bool broken = false;
};

// "row 7", or "attempt <ID>" for a row kept under its attempt ID.
std::string NameOf(const RowPlace& place);

// Takes a row and its place, valid until it returns; false to read no more
// rows (not a failure).
using RowVisitor = std::function<bool(const AttemptRow& row, const RowPlace& place)>;

class RowSource {
  public:
    virtual ~RowSource() = default;

    // Gives each row to `visit`, in the source's order, until it returns
    // false or the rows end. False, with *failure set, when the rows cannot
    // be read (to where `visit` stopped).
    virtual bool EachRow(const RowVisitor& visit, std::string* failure) = 0;
};
