// Waiting for a family whose lock another run holds.
#pragma once

#include "platform/descriptor.h"
#include "platform/lock.h"

// How long a busy family is waited for, and how often its lock is tried.
constexpr long long WAIT_BOUND_MS = 120'000;
constexpr long WAIT_TRY_MS = 50;

// After lock_family said BUSY: tries the lock of the family with nodelist
// base `base` every WAIT_TRY_MS until it is had (HELD), cannot be had here
// (UNAVAILABLE), or WAIT_BOUND_MS of the monotonic clock have passed (BUSY).
// Keys are tested between the tries as a merge tests them: Esc ends the
// wait and sets *stopped.
Lock wait_for_family(const char* base, Descriptor* held, bool* stopped);
