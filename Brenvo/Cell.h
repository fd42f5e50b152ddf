// Cell: which supervisor this code runs on.
//
// A modular system has two supervisors, numbered from 1; `Cell::cellId()` is the number of the one
// running this process. Card insertion uses it to tell its own supervisor (read from hardware) from
// the other one (taken on the caller's word).
//
// The number comes, in this order, from:
//   1. the value given to cellIdIs, until cellIdReset;
//   2. the environment variable BRENVO_CELL_ID, when it is a positive decimal number that fits an
//      int (digits only: no sign, no blanks); it is read on every call, so a program may set it at
//      any time before it asks;
//   3. otherwise 1.
//
// Threads: any thread may call these functions; the value given to cellIdIs is held atomically.
// Like every reader of the environment, cellId() must not race a setenv of the same process.
#pragma once

namespace Cell {

int cellId();
// Makes `id` the answer of cellId(). Throws std::invalid_argument, keeping the previous
// answer, when `id` is not positive.
void cellIdIs(int id);
// Back to the environment (or 1).
void cellIdReset();

}  // namespace Cell
