// Copying a line out of a read buffer in one pass: up to its LF, noting any
// byte that needs the slow way through normalization.
#pragma once

#include <cstddef>

struct LineCopy {
    std::size_t n = 0;   // bytes copied, the LF included when there is one
    bool lf = false;     // the copy ends with a LF
    bool plain = true;   // none of the bytes is NUL or from 0x80 up
};

// Copies from `from` through the first LF among its n bytes (all n when
// there is none) to `to`, which has room for `room` bytes (at least n); the
// bytes after the copy may change. [lo, hi) is the buffer that holds the n
// bytes, at least 32 bytes long: the vector path may read anywhere in it,
// and masks off what lies outside the n bytes.
LineCopy copy_line(const char* from, std::size_t n, const char* lo, const char* hi, char* to, std::size_t room);
