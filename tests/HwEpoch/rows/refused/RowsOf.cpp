// A translation unit that only compiles the tables' rows: built with one of the refused tables of
// this folder appended to Status's, it must not compile.
#include "HwEpoch/types/Rows.h"

int main() {
  return static_cast<int>(HwEpoch::rows::Status.size() == 0);
}
