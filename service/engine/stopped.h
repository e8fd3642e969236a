#pragma once
// How a recognition ends when its caller has said to give up.
#include <stdexcept>

namespace localocr {

// Thrown by the engines when their `stop` check said to give up.
struct RecognitionStopped : std::runtime_error {
    RecognitionStopped() : std::runtime_error("recognition stopped") {}
};

} // namespace localocr
