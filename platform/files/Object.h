#pragma once

// Base of every object that a string-list line can carry (size-tree records, chart
// pairs). Deliberately not polymorphic: a vtable pointer would cost 8 bytes on each of
// millions of size-tree records, and no code needs to ask an object for its class.
struct TObject {};
