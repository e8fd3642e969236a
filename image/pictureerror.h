#pragma once

#include <stdexcept>
#include <string>

namespace image {

// A picture that cannot be read, decoded or held; the text says why.
class PictureError : public std::runtime_error {
public:
    explicit PictureError(const std::string &what) : std::runtime_error(what) {}
};

} // namespace image
