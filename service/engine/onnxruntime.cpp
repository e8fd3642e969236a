/*
 * Loads one ONNX Runtime shared library at run time and runs float models through its C API.
 * loadLibrary maps the library once, fetches the version-1 function table through OrtGetApiBase,
 * and creates the one environment and CPU memory description. Every OnnxModel then shares these
 * through a shared_ptr, so they live as long as the last model using them. Each OnnxModel builds a
 * session with fixed options and keeps the names of the model's first input and output. run()
 * wraps the caller's floats as the input value, runs the session, and copies the first output into
 * a new Tensor. Each runtime call that returns a status goes through OrtLibrary::check, which
 * turns a failure into std::runtime_error.
 */
#include "service/engine/onnxruntime.h"

#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <stdexcept>

namespace localocr {

namespace {

// The C API's function table as of API version 1, the version asked for
// below. The runtime keeps every version's table layout unchanged in later
// releases (version 1 ends with ReleaseCustomOpDomain at slot 101), so only
// the slots used here are named; the checks after the struct pin each one to
// its position in the table.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

using Status = OrtStatus *;
// Asking for version 1 lets any later runtime serve this table, since its slots keep their places;
// a null table from GetApi is caught in loadLibrary.
constexpr std::uint32_t kApiVersion = 1;
// These mirror the runtime's enum values as plain ints, because the enums themselves are not
// declared here.
constexpr int kLoggingWarning = 2;  // OrtLoggingLevel: verbose, info, warning, ...
constexpr int kTensorFloat = 1;     // ONNXTensorElementDataType
constexpr int kDeviceAllocator = 0; // OrtAllocatorType
constexpr int kMemTypeDefault = 0;  // OrtMemType
constexpr int kEnableAll = 99;      // GraphOptimizationLevel

// Each void* array fills the slots of functions never called here, so the named members land at
// their offsets; changing an array's length shifts every slot after it, which the ORT_SLOT checks
// below then reject at compile time.
struct OrtApi {
    void *slot0_1[2];                                                   // 0-1
    const char *(*GetErrorMessage)(const OrtStatus *);                  // 2
    Status (*CreateEnv)(int level, const char *logId, OrtEnv **out);    // 3
    void *slot4_5[2];                                                   // 4-5
    Status (*DisableTelemetryEvents)(const OrtEnv *);                   // 6
    Status (*CreateSession)(const OrtEnv *, const char *modelPath, const OrtSessionOptions *,
                            OrtSession **out);                          // 7
    void *slot8;                                                        // 8
    Status (*Run)(OrtSession *, const void *runOptions, const char *const *inputNames,
                  const OrtValue *const *inputs, std::size_t inputCount,
                  const char *const *outputNames, std::size_t outputCount,
                  OrtValue **outputs);                                  // 9
    Status (*CreateSessionOptions)(OrtSessionOptions **out);            // 10
    void *slot11_18[8];                                                 // 11-18
    Status (*DisableCpuMemArena)(OrtSessionOptions *);                  // 19
    void *slot20_22[3];                                                 // 20-22
    Status (*SetSessionGraphOptimizationLevel)(OrtSessionOptions *, int level); // 23
    Status (*SetIntraOpNumThreads)(OrtSessionOptions *, int threads);  // 24
    Status (*SetInterOpNumThreads)(OrtSessionOptions *, int threads);  // 25
    void *slot26_35[10];                                                // 26-35
    Status (*SessionGetInputName)(const OrtSession *, std::size_t index, OrtAllocator *,
                                  char **out);                          // 36
    Status (*SessionGetOutputName)(const OrtSession *, std::size_t index, OrtAllocator *,
                                   char **out);                         // 37
    void *slot38_48[11];                                                // 38-48
    Status (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo *, void *data,
                                             std::size_t bytes, const std::int64_t *shape,
                                             std::size_t dims, int type,
                                             OrtValue **out);           // 49
    void *slot50;                                                       // 50
    Status (*GetTensorMutableData)(OrtValue *, void **out);             // 51
    void *slot52_60[9];                                                 // 52-60
    Status (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo *, std::size_t *out); // 61
    Status (*GetDimensions)(const OrtTensorTypeAndShapeInfo *, std::int64_t *values,
                            std::size_t count);                         // 62
    void *slot63_64[2];                                                 // 63-64
    Status (*GetTensorTypeAndShape)(const OrtValue *, OrtTensorTypeAndShapeInfo **out); // 65
    void *slot66_68[3];                                                 // 66-68
    Status (*CreateCpuMemoryInfo)(int allocatorType, int memType, OrtMemoryInfo **out); // 69
    void *slot70_75[6];                                                 // 70-75
    Status (*AllocatorFree)(OrtAllocator *, void *p);                   // 76
    void *slot77;                                                       // 77
    Status (*GetAllocatorWithDefaultOptions)(OrtAllocator **out);       // 78
    void *slot79_91[13];                                                // 79-91
    void (*ReleaseEnv)(OrtEnv *);                                       // 92
    void (*ReleaseStatus)(OrtStatus *);                                 // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo *);                         // 94
    void (*ReleaseSession)(OrtSession *);                               // 95
    void (*ReleaseValue)(OrtValue *);                                   // 96
    void *slot97_98[2];                                                 // 97-98
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo *); // 99
    void (*ReleaseSessionOptions)(OrtSessionOptions *);                 // 100
};

// The table is an array of function pointers, so slot n sits n pointer sizes in; the build fails
// if a member lies anywhere else.
#define ORT_SLOT(name, index) \
    static_assert(offsetof(OrtApi, name) == (index) * sizeof(void *), #name " is not slot " #index)
ORT_SLOT(GetErrorMessage, 2);
ORT_SLOT(CreateEnv, 3);
ORT_SLOT(DisableTelemetryEvents, 6);
ORT_SLOT(CreateSession, 7);
ORT_SLOT(Run, 9);
ORT_SLOT(CreateSessionOptions, 10);
ORT_SLOT(DisableCpuMemArena, 19);
ORT_SLOT(SetSessionGraphOptimizationLevel, 23);
ORT_SLOT(SetIntraOpNumThreads, 24);
ORT_SLOT(SetInterOpNumThreads, 25);
ORT_SLOT(SessionGetInputName, 36);
ORT_SLOT(SessionGetOutputName, 37);
ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
ORT_SLOT(GetTensorMutableData, 51);
ORT_SLOT(GetDimensionsCount, 61);
ORT_SLOT(GetDimensions, 62);
ORT_SLOT(GetTensorTypeAndShape, 65);
ORT_SLOT(CreateCpuMemoryInfo, 69);
ORT_SLOT(AllocatorFree, 76);
ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
ORT_SLOT(ReleaseEnv, 92);
ORT_SLOT(ReleaseStatus, 93);
ORT_SLOT(ReleaseMemoryInfo, 94);
ORT_SLOT(ReleaseSession, 95);
ORT_SLOT(ReleaseValue, 96);
ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
ORT_SLOT(ReleaseSessionOptions, 100);
#undef ORT_SLOT

// The one struct the library exports by name; only GetApi is used, to reach the versioned table.
struct OrtApiBase {
    const OrtApi *(*GetApi)(std::uint32_t version);
    const char *(*GetVersionString)();
};

} // namespace

// The loaded library, its API table and one environment shared by all models.
struct OrtLibrary {
    // From dlopen, and never closed.
    void *handle = nullptr;
    // Non-null once loadLibrary has found a usable runtime; the destructor releases nothing
    // without it.
    const OrtApi *api = nullptr;
    OrtEnv *env = nullptr;
    OrtMemoryInfo *cpu = nullptr;

    // Throws with the status's message when `status` reports a failure.
    void check(Status status, const char *what) const
    {
        // A null status means success, so only failures build a message.
        if (!status) return;
        // The message is copied before the status is released, since the text belongs to the
        // status.
        std::string message = std::string(what) + ": " + api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        throw std::runtime_error(message);
    }

    // Only the objects made in loadLibrary are released, the memory description before the
    // environment; each is tested because a throw part way through loadLibrary leaves the later
    // ones null.
    ~OrtLibrary()
    {
        // The library stays mapped: its own threads and static objects may
        // still need it while the process ends.
        if (api) {
            if (cpu) api->ReleaseMemoryInfo(cpu);
            if (env) api->ReleaseEnv(env);
        }
    }
};

namespace {

// Returns the library already loaded while any model still holds it, even if `path` names another
// file; once every holder is gone the weak pointer expires, and the next call sets everything up
// afresh.
std::shared_ptr<OrtLibrary> loadLibrary(const std::filesystem::path &path)
{
    // The mutex keeps two models built at once from setting up two environments.
    static std::mutex mutex;
    static std::weak_ptr<OrtLibrary> loaded;
    const std::lock_guard lock(mutex);
    if (auto library = loaded.lock()) return library;

    // If any step below throws, this half-made library is destroyed without being stored in
    // `loaded`, so the next call tries again.
    auto library = std::make_shared<OrtLibrary>();
    library->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) throw std::runtime_error(std::string("cannot load ") + ::dlerror());
    using GetApiBase = const OrtApiBase *(*)();
    // A file without this symbol yields a null pointer here, which leads to the error below.
    const auto getBase = reinterpret_cast<GetApiBase>(::dlsym(library->handle, "OrtGetApiBase"));
    const OrtApiBase *base = getBase ? getBase() : nullptr;
    library->api = base ? base->GetApi(kApiVersion) : nullptr;
    if (!library->api) throw std::runtime_error(path.string() + " is not a usable ONNX Runtime");
    // The runtime sends usage events to its maker unless told not to; the
    // service never contacts anything. The variable is read when the
    // environment is made, the call stops what it would still send.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    // The environment logs warnings and worse under the id "localocr".
    library->check(library->api->CreateEnv(kLoggingWarning, "localocr", &library->env),
                   "ONNX Runtime environment");
    library->check(library->api->DisableTelemetryEvents(library->env),
                   "ONNX Runtime telemetry");
    // One CPU memory description serves the input tensors of every model's runs.
    library->check(library->api->CreateCpuMemoryInfo(kDeviceAllocator, kMemTypeDefault,
                                                     &library->cpu),
                   "ONNX Runtime memory");
    // Stored only after every step has succeeded.
    loaded = library;
    return library;
}

} // namespace

// The library is loaded in the initialiser, so its table is ready for every call in the body.
OnnxModel::OnnxModel(const std::filesystem::path &library, const std::filesystem::path &model)
    : library_(loadLibrary(library))
{
    const OrtApi &api = *library_->api;
    OrtSessionOptions *options = nullptr;
    library_->check(api.CreateSessionOptions(&options), "session options");
    // The options are released when the constructor ends, also when a later check throws.
    const std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions *)> ownOptions(
        options, api.ReleaseSessionOptions);
    // One thread per run: the service runs one recognition per worker, and a
    // recognition alone on the machine reads its lines on several threads.
    library_->check(api.SetIntraOpNumThreads(options, 1), "session options");
    library_->check(api.SetInterOpNumThreads(options, 1), "session options");
    // Every graph optimisation the runtime has.
    library_->check(api.SetSessionGraphOptimizationLevel(options, kEnableAll), "session options");
    // The runtime's own arena keeps the largest run's memory for good; without
    // it, a burst of large pictures gives its memory back when it is over.
    library_->check(api.DisableCpuMemArena(options), "session options");
    OrtSession *session = nullptr;
    // The model file's name heads any error, so a failure says which model it was.
    library_->check(api.CreateSession(library_->env, model.c_str(), options, &session),
                    model.filename().c_str());
    // Kept as void* because the header does not name the runtime's types; run() and the destructor
    // cast it back.
    session_ = session;

    OrtAllocator *allocator = nullptr;
    library_->check(api.GetAllocatorWithDefaultOptions(&allocator), "allocator");
    // Copies a name the runtime allocated with the default allocator, then frees the runtime's
    // copy; `get` is either name getter, both taking the same arguments.
    const auto name = [&](auto get, std::size_t index) {
        char *text = nullptr;
        library_->check(get(session, index, allocator, &text), "model names");
        std::string copy = text;
        library_->check(api.AllocatorFree(allocator, text), "model names");
        return copy;
    };
    // Kept as strings so that run() passes them without asking the runtime again.
    inputName_ = name(api.SessionGetInputName, 0);
    outputName_ = name(api.SessionGetOutputName, 0);
}

// The body runs before library_ is destroyed, so the table is still there to release the session.
OnnxModel::~OnnxModel()
{
    if (session_) library_->api->ReleaseSession(static_cast<OrtSession *>(session_));
}

Tensor OnnxModel::run(const Tensor &input) const
{
    const OrtApi &api = *library_->api;
    using Value = std::unique_ptr<OrtValue, void (*)(OrtValue *)>;
    // The value points at the caller's floats rather than a copy; it is released at the end of
    // this call, while `input` still exists.
    OrtValue *in = nullptr;
    library_->check(api.CreateTensorWithDataAsOrtValue(
                        library_->cpu, const_cast<float *>(input.data.data()),
                        input.data.size() * sizeof(float), input.shape.data(),
                        input.shape.size(), kTensorFloat, &in),
                    "input tensor");
    const Value ownIn(in, api.ReleaseValue);
    OrtValue *out = nullptr;
    const char *inName = inputName_.c_str();
    const char *outName = outputName_.c_str();
    // No run options; one name and one value each way. The output value is allocated by the
    // runtime and owned by ownOut from here on.
    library_->check(api.Run(static_cast<OrtSession *>(session_), nullptr, &inName, &in, 1,
                            &outName, 1, &out),
                    "model run");
    const Value ownOut(out, api.ReleaseValue);

    OrtTensorTypeAndShapeInfo *info = nullptr;
    // The shape is read from the output itself, so a model with dynamic sizes reports the sizes of
    // this run.
    library_->check(api.GetTensorTypeAndShape(out, &info), "output shape");
    const std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo *)>
        ownInfo(info, api.ReleaseTensorTypeAndShapeInfo);
    std::size_t dims = 0;
    library_->check(api.GetDimensionsCount(info, &dims), "output shape");
    Tensor result;
    result.shape.resize(dims);
    library_->check(api.GetDimensions(info, result.shape.data(), dims), "output shape");
    // The element count is the product of the dimensions: a 1×3×48×320 output gives 46080 floats,
    // and an output with no dimensions gives 1.
    std::size_t count = 1;
    for (const auto d : result.shape) count *= static_cast<std::size_t>(d);
    void *data = nullptr;
    library_->check(api.GetTensorMutableData(out, &data), "output data");
    const auto *values = static_cast<const float *>(data);
    // Copied out because the data belongs to the output value, which ownOut releases on return.
    result.data.assign(values, values + count);
    return result;
}

} // namespace localocr
