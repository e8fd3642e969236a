#pragma once
// Writing a file whole, so that its name only ever shows the old or the complete new content. Free of
// Qt: the desktop program and the local OCR service both write their files through it.
//
// The bytes go to a hidden temporary file ".<name>.writing-XXXXXX" beside the file (six random
// letters or digits), every write, the sync and the close are checked, then the temporary file is
// renamed over the file (or linked to its name), and the folder is synced so that the rename lasts.
// A user's own files can never have such a name by accident ("<name>.backup", "<name>.240101" stay),
// and only such names, left by a writer killed before its rename, are cleaned up.

#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

struct AtomicWrite {
    // The new file's mode: -1 takes the replaced file's mode, or 0666 less the umask for a new file;
    // anything else is the exact mode, whatever the umask.
    int mode = -1;
    // false: the file is linked into place with link(2), which never replaces an existing file, so
    // two writers that race to create it agree on one; the loser gets EEXIST and writes nothing.
    bool replace = true;
};

struct AtomicResult {
    int error = 0;                // 0, or the errno of the step that failed
    bool temporaryCreated = true; // false when the failure was the creation of the temporary file
};

// Writes `bytes` to `path` as described above; the path is taken as it is (a symbolic link in its
// place is replaced, not followed). Leftover temporary files of the same name owned by this user
// and not locked by a writer at work are removed first.
AtomicResult writeFileAtomically(const std::string &path, std::string_view bytes, const AtomicWrite &how = {});

// `entry` is a temporary file name that writeFileAtomically uses for `fileName`.
bool isTemporaryName(std::string_view entry, std::string_view fileName);

} // namespace platform
