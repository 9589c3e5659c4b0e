// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writing a text to whatever a path names, the way `export -o` does: a regular file is replaced
// atomically and keeps its permissions, owner and access ACL, a symbolic link is followed to the
// file it names (and stays a link), a device or FIFO is written in place, as a shell's `>` would,
// and a descriptor already open (/dev/stdout) is written as printing to it would write.

#include "PalavoxAPIClient/TextSink.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace PalavoxAPI {

// "Cannot write "<path>": <the system's description of the error>".
class FileWriteError : public std::runtime_error {
  public:
    FileWriteError(const std::string& path, int errorNumber);
    int errorNumber() const noexcept { return errorNumber_; }

  private:
    int errorNumber_;
};

// Where the text waits until it replaces its target. An unnamed file (O_TMPFILE) shows up in its
// folder only at the rename, so not even SIGKILL leaves it behind; where the file system has no
// unnamed files, a hidden `.<name>.XXXXXX` is used instead. `named` asks for the latter outright.
enum class PendingFile { unnamed, named };

// Writes `text` to `path`. A new file gets 0666 less the umask. A regular file is replaced by a
// temporary file from its own folder, so readers see the old file or the whole new one; on any
// failure the old file stays as it was and the temporary file is removed, also when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the process during the write (the signal then ends it as it would
// have). `beforeReplacing` runs once the temporary file holds the text, just before the rename.
// Where the folder takes no new file from this user but the file may be written, the file is
// emptied and written in place instead, as `>` would, and `beforeReplacing` does not run.
// The path is walked one name at a time and every later step is taken from the folder the walk
// ends in, so a folder swapped for a link meanwhile cannot send the file elsewhere. A /proc link
// met on the way (/dev/stdout, /dev/fd/3, /proc/self/cwd) is followed by the kernel, never rebuilt
// from its text: one that names a descriptor of this thread gets the text written to that
// descriptor, at its offset and in its mode, with nothing replaced or emptied; one that names
// another's is opened and written in place, as `>` would. In a sticky folder others may write to
// (/tmp), what belongs to neither this user nor the folder's owner is used as the kernel's
// protected_* rules have it where a host sets them, whatever this machine's settings: where
// everyone may write to the folder, no such link at any step, nor FIFO, device or file at the end;
// where only its group may, no such regular file, while a link, FIFO or device is used. Anyone
// could have planted another. A terminal gets the text with its control characters shown
// (visibleControls), as everything palavox writes to one.
void writeOutputFile(const std::string& path, const std::string& text,
                     const std::function<void()>& beforeReplacing = {}, PendingFile pending = PendingFile::unnamed);
// The same for a text written piece by piece as `produce` hands it out, so it is never held whole.
// What `produce` throws is a failure like any other: the old file stays, and the exception passes on.
void writeOutputFile(const std::string& path, const TextProducer& produce,
                     const std::function<void()>& beforeReplacing = {}, PendingFile pending = PendingFile::unnamed);

}  // namespace PalavoxAPI
