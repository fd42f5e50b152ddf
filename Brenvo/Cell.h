// Cell: which supervisor this code runs on.
//
// A modular system has two supervisors, numbered from 1; `Cell::cellId()` is the number of the one
// running this process. Card insertion uses it to tell its own supervisor (read from hardware) from
// the other one (taken on the caller's word).
//
// The number comes, in this order, from:
//   1. the value given to cellIdIs, until cellIdReset;
//   2. the environment variable BRENVO_CELL_ID, when it is a cell number as cellIdFromText reads
//      it; it is read on every call, so a program may set it at any time before it asks;
//   3. otherwise 1.
// cellId() has no way to report a malformed BRENVO_CELL_ID, so it falls back to 1 for it; a
// program that takes the variable from a person (the hwepoch tool does) checks it first with
// cellIdFromEnvironment, which refuses such a value.
//
// Threads: any thread may call these functions; the value given to cellIdIs is held atomically.
// Like every reader of the environment, cellId() must not race a setenv of the same process.
#pragma once

#include <optional>
#include <string_view>

namespace Cell {

int cellId();
// Makes `id` the answer of cellId(). Raises Kiv::RangeException, keeping the previous answer,
// when `id` is not positive.
void cellIdIs(int id);
// Back to the environment (or 1).
void cellIdReset();

// A cell number written as text: decimal digits only (no sign, no blanks, no other character)
// giving a positive value that fits an int. Raises Kiv::RangeException "'<text>' is not a
// positive number" for anything else.
int cellIdFromText(std::string_view text);

// BRENVO_CELL_ID read as cellIdFromText reads it; none when the variable is unset or empty.
// Raises Kiv::RangeException "BRENVO_CELL_ID: '<text>' is not a positive number" for any other
// value that is not a cell number.
std::optional<int> cellIdFromEnvironment();

}  // namespace Cell
