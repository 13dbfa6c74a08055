// System calls that a signal may interrupt are simply made again.
#pragma once

#include <cerrno>

// Calls `call` until it does not fail with EINTR; returns its last result.
template <class Call>
auto retry_on_eintr(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}
