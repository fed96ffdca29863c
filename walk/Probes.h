#pragma once

// What the process may use for the search: cores, descriptors, the allocator's arenas.

// The cores this process may run on (its CPU affinity), at most 16.
int SearchThreads();

// Descriptors this process may still open: its limit less those open now.
int FreeDescriptors();

// Worker threads would each get an arena of the allocator's own; they allocate little,
// so they share those already there (unless MALLOC_ARENA_MAX says otherwise). Once per
// process.
void LimitArenas();
