#pragma once
// The saves of the program's close. Each is tried once, in the close's order; one that fails
// (a file that could not be written) is kept with its file and the reason. Once every save
// was tried, one window names all the files that failed and why, and the user frees space
// and tries them again, or quits without them. The files of before stay whole either way.
//
// Thread: main thread, inside the close.

#include "base/common/ZUAtomicFileStream.h"
#include "base/common/ZUString.h"

#include <functional>
#include <vector>

class ZUClosingSaves {
public:
    using Save = std::function<bool()>;
    // A save tried again: told the file that could not be written.
    using SaveTo = std::function<bool(const ZUString& path)>;
    // The question: the files that failed, true to try them again.
    using Ask = std::function<bool(const std::vector<ZUSaveFailure>&)>;

    // Runs the save; when a file could not be written, `again` saves it once more later.
    void run(const Save& save, const SaveTo& again);
    void run(const Save& save);
    // Asks while saves are failing and the user wants them tried again; true when nothing is
    // left unsaved.
    bool settle(const Ask& ask);
    std::vector<ZUSaveFailure> failures() const;

private:
    struct Failed {
        SaveTo again;
        ZUSaveFailure failure;
    };
    std::vector<Failed> failed_;
};

// What helps, for these failures: free space, remove an old copy of a damaged file whose
// copies' names are all taken (EEXIST), or move away what stands at a file's place
// (kNotARegularFile).
ZUString closingSavesAdvice(const std::vector<ZUSaveFailure>& failures);

// The toolkit's window that asks: "Try Again" (also Enter and Escape, which lose nothing) or
// "Quit Without Saving"; true for trying again.
bool askToRetryClosingSaves(const std::vector<ZUSaveFailure>& failures);
