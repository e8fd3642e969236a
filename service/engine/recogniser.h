#pragma once
// Recognition: PP-OCR by default, Tesseract as fallback.
#include "service/engine/pagetext.h"
#include "service/engine/stopped.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

enum class Engine { PpOcr, Tesseract };

class PpOcr;

// The engine that reads pictures, chosen once: PP-OCR, whose runtime and
// models are loaded once for all workers, or Tesseract, whose engines each
// worker thread keeps for itself. Built before the workers start and only read
// afterwards, so one recogniser serves every worker.
class Recogniser {
public:
    // Loads PP-OCR from `ppocrDir` when it is wanted; when it cannot be,
    // Tesseract serves instead and description() says why.
    Recogniser(Engine wanted, const std::filesystem::path &ppocrDir);
    ~Recogniser();
    Recogniser(Recogniser &&) noexcept;
    Recogniser &operator=(Recogniser &&) noexcept;

    // The engine that serves.
    Engine engine() const;

    // One line saying which engine serves and, after a fall-back, why.
    const std::string &description() const { return description_; }

    // Recognises a picture (one that passed the request's checkPicture) and returns its text lines
    // in reading order (PP-OCR: block by block and column by column). `stop` is asked
    // now and then while the engine works (between PP-OCR's model runs, from
    // Tesseract's progress monitor); once it returns true the recognition ends
    // with RecognitionStopped. Throws std::invalid_argument when the picture
    // cannot be decoded, std::runtime_error when the engine fails.
    std::vector<std::string> recognise(std::string_view bytes,
                                       const std::function<bool()> &stop = {}) const;

    // The same reading with each line's box (in the picture's pixels as
    // uploaded), its characters' scores and its pieces, and the decoded picture.
    PageText read(std::string_view bytes, const std::function<bool()> &stop = {}) const;

    // The threads one recognition may read its lines on now: the processors
    // that no other recognition running at the same time is busy with (on 2
    // processors: 2 while it runs alone, 1 beside another), at least one.
    int spareThreads() const;

private:
    // The machine's processors and the recognitions running on them.
    struct Load;
    std::unique_ptr<const PpOcr> ppocr_;
    std::unique_ptr<Load> load_;
    std::string description_;
};

} // namespace localocr
