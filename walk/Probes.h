#pragma once

// What the process may use for the search: cores, descriptors, the allocator's arenas.

// The cores this process may run on (its CPU affinity), at most 16.
int SearchThreads();

// Descriptors this process may still open: its limit less those open now.
int FreeDescriptors();

// The allocator's arenas: at most `arenas` (unless MALLOC_ARENA_MAX says otherwise).
// Workers that only stream what they read allocate little and share one; workers that
// build the tree allocate for every folder and would queue on one lock, so they get one
// each (each reserves address space, touched only as it is used). Also keeps the
// allocator from raising its thresholds for mapped blocks and trimming as the scan goes.
void LimitArenas(int arenas = 1);

// The calling thread's heap made writable for about a megabyte at once: glibc grows a
// thread's own heap (not the main one) by what each allocation lacks, a page or two at a
// time, each step an mprotect that holds the address space's lock against the other
// threads' page faults: thousands in a warm scan. Blocks asked for and given back at once
// leave the heap's writable size that large, while the heap itself shrinks back, so its
// pages are neither kept nor touched until the allocations after it use them. A megabyte
// is about what a worker builds in a tree like /usr.
void WidenHeap();

// Gives the memory freed inside the allocator's heaps back to the system: what workers
// freed between the records they keep (listings, parts handed over) is otherwise held.
void ReleaseFreeMemory();
