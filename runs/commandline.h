#pragma once
// The program's command line: which start it asks for, and the usage text, both from one table of
// options.

#include <QString>
#include <QStringList>

namespace runs {

// Every option, one entry each: adding an option is one line in the table of commandline.cpp.
struct CommandOption {
    const char *name;  // "--text"
    const char *value; // what it takes after "=", or nullptr for a plain switch
    const char *help;  // one line
};

enum class StartMode {
    window,  // the designed start-up: no arguments, a picture to open, the batch marker, --capture
    help,    // print usage() on standard output, exit 0
    version, // print the version on standard output, exit 0
    text,    // --text and its outputs
    pdf,     // --pdf OUT FILE...: one searchable PDF
    refused, // `problem` names what is wrong: print it and usage() on standard error, exit 2
};

struct TextOptions {
    bool json = false, paragraphs = false, table = false;
    QStringList files;
};

struct PdfOptions {
    QString output; // the argument after --pdf, or its "=" value
    QStringList files;
};

struct CommandLine {
    StartMode mode = StartMode::window;
    TextOptions text;
    PdfOptions pdf;
    QString problem;
};

// Reads the arguments (the program's name first). The batch marker anywhere, or a single argument
// naming an existing file, is the window's start whatever else is there, as designed; otherwise an
// argument starting with "-" (but "-" alone, a file name) must be a known option, and "--" ends
// the options. "--pdf" takes the argument after it, whatever it is, as its output.
CommandLine readCommandLine(const QStringList &arguments);

// "molanocr VERSION".
QString versionText();

// The ways to start and every option with its line, ending in a line feed.
QString usage();

} // namespace runs
