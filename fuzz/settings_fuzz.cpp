// Settings files: any bytes as the file's content, read, changed, rewritten and read again. The last
// input byte picks the code page (the default UTF-8 or GBK) and the section, key and value from small
// tables (names as the program uses them, in other cases, with inner blanks, non-ASCII); the rest is
// the file.

#include "fuzz/scratch.h"
#include "platform/codepage.h"
#include "settings/inifile.h"

#include <cstdint>

namespace {

const QString sections[] = {QStringLiteral("server"), QStringLiteral("OCR"), QStringLiteral("Ocr"),
                            QStringLiteral("设置"), QStringLiteral(""), QStringLiteral("a=b"),
                            QStringLiteral("[x"), QStringLiteral("update")};
const QString keys[] = {QStringLiteral("ocr"), QStringLiteral("APIKey"), QStringLiteral("apikey"),
                        QStringLiteral("键"), QStringLiteral("cafile"), QStringLiteral("k k"),
                        QStringLiteral("update"), QStringLiteral(";x")};
// Values that read back exactly as written: no surrounding blanks or quotes, no line breaks.
const QString values[] = {QStringLiteral("a=b\"c'中文"), QString(3000, u'v')};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t pick = data[size - 1];
    const QString &section = sections[pick & 7];
    const QString &key = keys[(pick >> 3) & 7];
    const QString &value = values[(pick >> 6) & 1];
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size - 1));

    platform::setAnsiCodePage((pick & 0x80) ? QByteArray("GBK") : QByteArray());
    IniText ini = parseIni(content);
    fuzz::require(iniValue(ini, section, key, QStringLiteral("\x01")).size() <= 2047);
    setIniValue(ini, section, key, value);
    const IniText reread = parseIni(serializeIni(ini));
    fuzz::require(iniValue(reread, section, key, QStringLiteral("\x01")) == value.left(2047));
    platform::setAnsiCodePage({});
    return 0;
}
