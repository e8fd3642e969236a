// The recognition's language and the codes: two controls on the toolbar, kept in the user's settings
// file (numini.ini, section "recognition"); --language CODE and --codes on the command line set them for
// one run without keeping them.
#include "app/tform1.h"

#include "runs/textrun.h"
#include "settings/inifile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>

void TForm1::buildRecognitionOptions()
{
    LanguageBox = new QComboBox(Panel1);
    for (const runs::RecognitionLanguage &language : runs::recognitionLanguages)
        LanguageBox->addItem(QString::fromUtf8(language.name), QString::fromLatin1(language.code));
    LanguageBox->setToolTip(QStringLiteral("识别语言"));
    LanguageBox->setGeometry(700, 44, 110, 22);
    CodesBox = new QCheckBox(QStringLiteral("识别二维码/条码"), Panel1);
    CodesBox->setToolTip(QStringLiteral("识别结果的文字之后，另起一行列出图中二维码和条码的内容，如 [QR_CODE] https://..."));
    CodesBox->setGeometry(820, 44, 140, 22);
    // Only the user's own changes are kept: activated and clicked are not emitted for changes made here.
    connect(LanguageBox, &QComboBox::activated, this, [this] { guarded([this] { LanguageBoxChange(); }); });
    connect(CodesBox, &QCheckBox::clicked, this, [this] { guarded([this] { CodesBoxClick(); }); });
}

void TForm1::readRecognitionOptions()
{
    recognitionOptions.language = readinifile(uptimefile, QStringLiteral("recognition"), QStringLiteral("language"), {});
    recognitionOptions.codes = readinifile(uptimefile, QStringLiteral("recognition"), QStringLiteral("codes"), {}) == u'1';
    QStringList arguments = QCoreApplication::arguments();
    const runs::TakenOptions given = runs::takeRecognitionOptions(arguments);
    if (!given.options.language.isEmpty())
        recognitionOptions.language = given.options.language;
    recognitionOptions.codes = recognitionOptions.codes || given.options.codes;

    const QString language = recognitionOptions.language.isEmpty() ? QStringLiteral("CHN_ENG") : recognitionOptions.language;
    if (LanguageBox->findData(language) < 0) // a code the list does not name: offered as it is
        LanguageBox->addItem(language, language);
    LanguageBox->setCurrentIndex(LanguageBox->findData(language));
    CodesBox->setChecked(recognitionOptions.codes);
}

void TForm1::LanguageBoxChange()
{
    recognitionOptions.language = LanguageBox->currentData().toString();
    writeinifile(uptimefile, QStringLiteral("recognition"), QStringLiteral("language"), recognitionOptions.language);
}

void TForm1::CodesBoxClick()
{
    recognitionOptions.codes = CodesBox->isChecked();
    writeinifile(uptimefile, QStringLiteral("recognition"), QStringLiteral("codes"),
                 recognitionOptions.codes ? QStringLiteral("1") : QStringLiteral("0"));
}
