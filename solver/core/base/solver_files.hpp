#pragma once

#include <string>
#include <string_view>

// The solver's access to the files it is given and the files it writes.
namespace solver_files {

// True when path names a regular file, directly or through symbolic links.
// Readers check this before they open a file: opening a FIFO blocks until
// someone writes to it, and a device such as /dev/zero never ends.
bool is_regular_file(const std::string& path);

// Replacing a file the solver writes. The file may be the user's own (a forward
// calculation writes its misfit back into the model it read), so a full disk,
// a failing write or a kill in the middle must never leave it truncated: the
// text goes to a new file in the same folder, is flushed to the disk and then
// renamed over the old name in one step.

enum class Failure { none, create, write };

struct Outcome {
    Failure failure = Failure::none;
    std::string reason;  // the system's reason of a failure ("No space left on device")
    explicit operator bool() const { return failure == Failure::none; }
};

// Replaces the file at path (or the file a symbolic link at path points to) by
// text. On failure the temporary file is removed and an existing file is left
// byte for byte as it was; the outcome says whether the new file could not be
// created (missing folder, no permission, a folder of that name) or not written.
// A new file gets the default permissions, a replaced one keeps its own.
Outcome replace(const std::string& path, std::string_view text);

// The error message of a failed outcome: "<what><path> (<reason>)".
std::string message(std::string_view what, const std::string& path, const Outcome& outcome);

// A terminate, interrupt or hang-up signal (the runner's cancel sends SIGTERM)
// would leave the temporary file of a replacement in progress beside the
// user's file. This installs, for each of SIGTERM, SIGINT and SIGHUP whose
// action is still the default, a handler that removes the temporary files of
// the replacements in progress and then ends the process by the same signal
// with its default action, so the exit status still says which signal ended
// it. A signal the process ignores or handles itself is left alone. Safe to
// call more than once.
void remove_temporaries_on_termination();

}  // namespace solver_files
