#include "platform/codepage.h"

#include <QStringDecoder>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex overrideLock;
QByteArray overrideCharset;

bool isUtf8(const QByteArray &charset)
{
    const QByteArray upper = charset.toUpper();
    return upper == "UTF-8" || upper == "UTF8";
}

// The character set named in the locale variables themselves ("zh_CN.GBK@x" gives "GBK"), for a
// locale that is not installed here.
QByteArray charsetInLocaleName()
{
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty())
            continue;
        const qsizetype dot = value.indexOf('.');
        if (dot < 0)
            return "UTF-8";
        const QByteArray charset = value.mid(dot + 1);
        const qsizetype at = charset.indexOf('@');
        return at < 0 ? charset : charset.left(at);
    }
    return "UTF-8";
}

// The character set setlocale(LC_CTYPE, "") chooses from LC_ALL, LC_CTYPE and LANG ("zh_CN" is
// GB2312), asked without changing the process's locale. Plain ASCII counts as UTF-8.
QByteArray localeCharset()
{
    QByteArray charset;
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
        charset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    } else {
        charset = charsetInLocaleName();
    }
    if (charset.isEmpty() || charset == "ANSI_X3.4-1968" || charset.toUpper() == "ASCII")
        return "UTF-8";
    return charset;
}

// An iconv conversion descriptor, closed with its owner.
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (isOpen())
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool isOpen() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// A character set that iconv cannot convert to and from UTF-16 would turn every text into
// nothing; UTF-8 loses nothing instead.
QByteArray usable(const QByteArray &charset)
{
    if (isUtf8(charset))
        return "UTF-8";
    for (const auto &[to, from] : {std::pair{charset.constData(), "UTF-16LE"}, std::pair{"UTF-16LE", charset.constData()}})
        if (!Converter(to, from).isOpen())
            return "UTF-8";
    return charset;
}

// Converts with iconv, replacing what cannot be converted instead of stopping there.
QByteArray convert(const QByteArray &input, const char *to, const char *from, const QByteArray &replacement,
                   int inputUnit)
{
    const Converter converter(to, from);
    if (!converter.isOpen())
        return {};
    const iconv_t cd = converter.get();
    QByteArray out;
    out.reserve(input.size() * 2 + 16);
    char buffer[4096];
    char *in = const_cast<char *>(input.constData());
    size_t inLeft = size_t(input.size());
    while (inLeft > 0) {
        char *outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, qsizetype(sizeof buffer - outLeft));
        if (rc == size_t(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one input unit and put the replacement in its place.
            const size_t skip = std::min<size_t>(size_t(inputUnit), inLeft);
            in += skip;
            inLeft -= skip;
            out.append(replacement);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char *outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, qsizetype(sizeof buffer - outLeft));
    return out;
}

} // namespace

QByteArray ansiCodePage()
{
    std::lock_guard guard(overrideLock);
    return usable(overrideCharset.isEmpty() ? localeCharset() : overrideCharset);
}

void setAnsiCodePage(const QByteArray &charset)
{
    std::lock_guard guard(overrideLock);
    overrideCharset = charset;
}

QByteArray toAnsi(const QString &text)
{
    const QByteArray charset = ansiCodePage();
    if (isUtf8(charset))
        return text.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return convert(utf16, charset.constData(), "UTF-16LE", "?", 2);
}

QString fromAnsi(const QByteArray &bytes)
{
    const QByteArray charset = ansiCodePage();
    if (isUtf8(charset))
        return QString::fromUtf8(bytes);
    const QByteArray utf16 = convert(bytes, "UTF-16LE", charset.constData(), QByteArray("\xFD\xFF", 2), 1);
    return QString(reinterpret_cast<const QChar *>(utf16.constData()), utf16.size() / 2);
}

QString decodeText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }
    QString text = fromAnsi(bytes);
    return text;
}

} // namespace platform
