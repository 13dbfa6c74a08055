// The result of every call that succeeds or fails, and the program's exit
// status.
#pragma once

constexpr int SUCCESS = 0;
constexpr int FAILURE = 1;
