// Counts the heap allocations a process makes between StartCounting and
// StopCounting: malloc and its relatives (and so operator new, which goes
// through malloc) are replaced for the whole program. Under AddressSanitizer,
// which owns malloc, the sanitizer's allocation hook counts instead.
#ifndef ORVI_TESTS_ALLOC_HEAPCOUNTER_H
#define ORVI_TESTS_ALLOC_HEAPCOUNTER_H

namespace heap {

// False where the counting cannot work: under valgrind, which takes over
// malloc in the program itself.
bool CanCount();
void StartCounting();
// The allocations made since StartCounting.
long StopCounting();

}  // namespace heap

#endif
