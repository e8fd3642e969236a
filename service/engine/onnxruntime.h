#pragma once
// ONNX Runtime, loaded at run time with dlopen: the library comes from a
// downloaded package that ships no header, so the part of its C API used here
// is declared in onnxruntime.cpp.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace localocr {

struct OrtLibrary;

// A float tensor in row-major order.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> data;
};

// One loaded model. Its run() may be called from several threads at once;
// each call computes on the calling thread only.
class OnnxModel {
public:
    // Loads `library` (once per process) and the model at `model`. Throws
    // std::runtime_error with the runtime's own words when either fails.
    OnnxModel(const std::filesystem::path &library, const std::filesystem::path &model);
    ~OnnxModel();
    OnnxModel(const OnnxModel &) = delete;
    OnnxModel &operator=(const OnnxModel &) = delete;

    // Runs the model's first input through it and returns its first output.
    Tensor run(const Tensor &input) const;

private:
    std::shared_ptr<OrtLibrary> library_;
    void *session_ = nullptr;
    std::string inputName_;
    std::string outputName_;
};

} // namespace localocr
