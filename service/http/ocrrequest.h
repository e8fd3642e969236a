#pragma once
// The picture requests (general_basic, general, table, qrcode): form,
// parameters, Base64, picture checks and the reply, all in the cloud's layout.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace localocr {

class Recogniser;

// The cloud refuses a Base64-encoded picture larger than this.
inline constexpr std::size_t kMaxEncodedImage = 8u * 1024 * 1024;

// Answers one recognition request whose token has already been judged good, with
// `recogniser` reading the picture. Always returns a JSON body: the recognised
// lines or the cloud's error reply, the one for a failed recognition when
// `stop` ended it (see Recogniser::recognise()).
//
// general_basic gives the lines; general adds each line's "location"; both add
// "probability" when the form says probability=true and the paragraphs when it
// says paragraph=true. table gives the tables. A form field the route does not
// know, or a value it does not take, is the cloud's invalid-parameter error.
enum class OcrRoute { GeneralBasic, General, Table };

std::string answerOcr(const Recogniser &recogniser, OcrRoute route, std::string_view contentType,
                      std::string_view body, std::uint64_t logId,
                      const std::function<bool()> &stop = {});

// Answers one qrcode request whose token has already been judged: the codes in
// the picture, or the cloud's error reply for a request it would refuse.
std::string answerCodes(std::string_view contentType, std::string_view body, std::uint64_t logId);

} // namespace localocr
