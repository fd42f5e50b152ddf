// Hardware epoch texts and their order.
//
// A hardware epoch is carried as text, major.minor ("02.00"). Epochs are ordered by their major
// number alone: the minor is read but never decides, so 02.00 and 02.07 are the same epoch for
// every decision of the system. Texts the system makes itself have the form "%02d.00" (or the zero
// epoch "00.00").
//
// A text is read as sscanf "%d.%d" reads its zero-terminated view: optional white space, an
// optional sign and digits, a point right after them, then optional white space, an optional sign
// and digits; whatever follows is ignored (" 02.00" and "02.00abc" read as 2 and 0). A negative
// number is kept as its two's-complement unsigned value, so "-1.00" is above every epoch with a
// non-negative major. Each number must fit a 32-bit int (-2147483648 to 2147483647): a text with
// a longer number ("4294967296.00") is malformed, as it would otherwise wrap to another epoch.
//
// Malformed texts. Epoch texts also come from outside (callers of card insertion, setters, the
// generic interface, peers' attribute logs), so a text that does not give two numbers ("", "02",
// "02.", "x2.00", "02.xx") must never abort the process: `parseEpoch` raises
// `Kiv::RangeException` "malformed hardware epoch '<text>'" (the text in the framework's quoted
// form), and `epochCmp` and `mostRestrictiveEpoch` let it pass. `isWellFormedEpoch` lets a caller
// check a text before it keeps it.
//
// The functions keep no state and may run on any thread at once. Strings are taken by value: a
// `Kiv::String8` is a counted handle, so this costs a reference, not a copy of the bytes.
//
//   HwEpoch::epochCmp("10.00", "09.00");                    // 1: numbers, not texts, compared
//   Kiv::String8 e = HwEpoch::mostRestrictiveEpoch(a, b);   // a or b itself
#pragma once

#include <cstdint>

#include "Kiv/core/String8.h"

namespace HwEpoch {

using U32 = Kiv::U32;
using S8 = std::int8_t;

// The epoch text the system makes for a major: "02.00" ("%02u.00").
Kiv::String8 majorEpoch(U32 major);
// True when the text gives two numbers as sscanf "%d.%d" reads them, each within an int.
bool isWellFormedEpoch(Kiv::String8 epoch);
// True for an epoch as a person or a configuration writes one: decimal digits, a point, decimal
// digits, and nothing else (no blank, sign or trailing text), each number within an int. The
// readers above take more ("-1.00", " 02.00", "02.00abc"), as the system's own texts and its
// peers may rely on; the doors where a person hands in an epoch (the tool's arguments and input
// lines, the Python properties) take only this form, so that a typing slip is refused instead of
// read as another epoch.
bool isEpochText(Kiv::String8 const& epoch);
// Reads the two numbers as `parseEpoch` does; false (and nothing written) for a text that is not
// an epoch, instead of the exception.
bool tryParseEpoch(Kiv::String8 const& epoch, U32* major, U32* minor);

// Writes the two numbers of a well-formed text through the pointers. A malformed text raises
// `Kiv::RangeException` and writes nothing.
void parseEpoch(Kiv::String8 epoch, U32* major, U32* minor);

// 1, 0 or -1 as the major of a is greater than, equal to or less than the major of b, compared
// as unsigned numbers. Raises for a malformed a or b.
S8 epochCmp(Kiv::String8 a, Kiv::String8 b);

// The epoch with the higher major, and on a tie the second argument: a or b itself (the same
// string data, not a new text). Raises for a malformed a or b.
Kiv::String8 mostRestrictiveEpoch(Kiv::String8 a, Kiv::String8 b);

}  // namespace HwEpoch
