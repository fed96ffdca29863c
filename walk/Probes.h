#pragma once

// What the process may use for the search: cores, descriptors, the allocator's arenas.

// The cores this process may run on (its CPU affinity), at most 16.
int SearchThreads();

// Descriptors this process may still open: its limit less those open now.
int FreeDescriptors();

// The allocator's arenas: at most `arenas` (unless MALLOC_ARENA_MAX says otherwise).
// Workers that only stream what they read allocate little and share one; workers that
// build the tree allocate for every folder and would queue on one lock, so they get one
// each (each reserves address space, touched only as it is used). And a new heap is made
// writable a megabyte at once rather than a page at a time.
void LimitArenas(int arenas = 1);

// Room at the top of the calling thread's heap, for a thread that allocates as it goes:
// glibc grows a thread's own heap (not the main one) by what each allocation lacks, a page
// or two at a time, each step an mprotect that holds the address space's lock against the
// other threads' page faults. A block asked for and given back at once leaves the heap that
// much larger, and the allocations after it take from that room without a system call.
// What is not used stays as address space, never touched.
void KeepHeapRoom();

// Gives the memory freed inside the allocator's heaps back to the system: what workers
// freed between the records they keep (listings, parts handed over) is otherwise held.
void ReleaseFreeMemory();
