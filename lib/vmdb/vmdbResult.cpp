/*
 * vmdbResult.cpp --
 *
 *    The texts of the database's result codes.
 */

#include "vmdb.h"

namespace {

/* Indexed by 2 - code, for the codes 2 down to -62; NULL where none. */
constexpr const char *kTexts[] = {
   "Schema path not found",
   "False",
   "OK",
   "VMDB failure",
   "Schema path not found",
   "Not implemented",
   "Illegal operation occurred at the root node",
   "File or directory already exists",
   "Invalid argument",
   "Not enough memory",
   "Already subscribed",
   "Invalid pointer",
   "Invalid type",
   "Type mismatch",
   "The master of a snapshot has changed",
   "Schema mismatch",
   "Pipe connection has been broken",
   "Not a local path",
   "Invalid path",
   "Nested cross reference",
   "Null cross reference",
   "A one-of constraint has been violated",
   "Stale data",
   "Transaction is already in progress",
   "Circular cross reference",
   "The supplied buffer is too small",
   "Not in transaction",
   nullptr,
   "Pipe: Would block",
   "Pipe: End of message",
   "Pipe: Bad version",
   "Pipe: Bad token",
   "Cannot commit across distributed paths",
   "Pipe: Write failed",
   "Pipe: Read failed",
   "Pipe: Read error",
   "VMDB: Null poll",
   "VMDB: Null",
   "VMDB: Not null",
   "No permission to perform this operation",
   "Invalid subject SID",
   "Invalid object SID",
   "A needed callback function was not provided",
   "The operation has timed out",
   "The provided shared memory was not formatted",
   "Operation inconsistent with current state",
   "Message",
   "Failed to connect to peer process",
   "Failed to launch peer process",
   "No security sub-policy for the given path",
   "Operation canceled",
   "Method called from the wrong process",
   "The requested operation is already in progress",
   "Cannot find a valid peer process to connect to",
   "Bad subscription path or no longer subscribed",
   "The virtual device can only be used on the host",
   "A needed key was not supplied",
   "File not found",
   "An asynchronous commit has yet to complete",
   "Message has already been displayed",
   "HOQ file is corrupt",
   nullptr,
   "The virtual machine appears to be in use",
   "The virtual machine path is too long.",
   "Peer launch failed due to host resource limits.",
};

// Tied to the order of kTexts: the first entry belongs to this code, and each later entry to the
// code one lower.
constexpr int kHighest = 2;
// With 65 entries this gives 2 - 65 + 1 = -62, the code of the last text.
constexpr int kLowest = kHighest - (int)(sizeof kTexts / sizeof kTexts[0]) + 1;
// Adding or dropping a table entry breaks the build here, which forces the range to be
// reconsidered; swapping two entries is not noticed.
static_assert(kLowest == -62);

} // namespace


// Returns a constant string, never null, which the caller must not free. Code 0 reads index 2,
// "OK", and -16 reads index 18, "Invalid path".
const char *
Vmdb_ResultText(VmdbResult code)
{
   // The range tests must come before the table access, since || evaluates left to right and an
   // outside code would index beyond the array. The null test covers the gaps inside the range,
   // -25 and -59.
   if (code > kHighest || code < kLowest || kTexts[kHighest - code] == nullptr) {
      return "Unrecognized VMDB error code";
   }
   return kTexts[kHighest - code];
}
