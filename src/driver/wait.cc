// The wait is a loop over the lock's own non-waiting attempt, paced by the
// monotonic clock, so that a change of the wall clock neither shortens nor
// lengthens it and Esc is seen between the tries.
#include "driver/wait.h"

#include <ctime>

#include "console/keyboard.h"

namespace {

long long monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void pause_between_tries()
{
    timespec rest{0, WAIT_TRY_MS * 1'000'000};
    // A signal that interrupts the pause only makes the next try sooner.
    nanosleep(&rest, nullptr);
}

} // namespace

Lock wait_for_family(const char* base, Descriptor* held, bool* stopped)
{
    const long long start = monotonic_ms();
    for (;;) {
        if (con_key_waiting() && con_read_key() == KEY_ESC) {
            *stopped = true;
            return Lock::BUSY;
        }
        pause_between_tries();
        Lock lock = lock_family(base, held);
        if (lock != Lock::BUSY)
            return lock;
        if (monotonic_ms() - start >= WAIT_BOUND_MS)
            return Lock::BUSY;
    }
}
