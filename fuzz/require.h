#pragma once

namespace fuzz {

// Stops the run with a report when a property of the result does not hold.
inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace fuzz
