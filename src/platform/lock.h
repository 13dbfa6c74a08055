// One run at a time for a nodelist family: an exclusive lock on a hidden
// file in the current directory, held as long as its descriptor is open.
#pragma once

#include "platform/descriptor.h"

// How the attempt to lock ended.
enum class Lock {
    HELD,         // this run holds the family's lock
    BUSY,         // another run holds it
    UNAVAILABLE,  // it cannot be had here (a read-only directory, no locks)
};

// Takes the lock of the family with nodelist base `base` without waiting:
// flock on ".BASE.lock", created when absent and never deleted. When HELD,
// *held keeps it until it is reset or goes.
Lock lock_family(const char* base, Descriptor* held);
