// Replacing a file's bytes so that nobody sees a half-written file.
#pragma once

#include <expected>
#include <string>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth {

// Writes `bytes` to `path`, creating the file when it is missing.
//
// A missing target or a regular file is replaced whole: the bytes go to a new
// file in the same directory, are flushed to disk, and the new file is
// renamed over the target. A reader that has the old file open or mapped
// keeps reading the old bytes until it lets go of them, other openers see
// the old file or the new one, never a mix, and a crash part way leaves the
// old file as it was, and possibly a stray ".<name>.<16 hex>.tmp" beside it,
// which the next replacement of the same file removes (write_temporary.h).
// The replacement keeps the old file's permission bits (and, where the
// system allows it, its owner and group); a new file gets 0666 less the
// umask, as a plain create would.
//
// A symbolic link stays a link: the chain is followed to the file it names
// (which may be missing), and that file is replaced.
//
// Everything else is written in place, as open(O_CREAT | O_TRUNC) and write
// would: a device, a FIFO or a socket is never replaced by a regular file,
// and a directory, a missing directory or a path that is not valid fails
// with the error that such an open gives. A regular file that this process
// may not write is not replaced either (the in-place open reports why), and
// a regular file that may be written but not replaced (its directory takes
// no new file, it is another user's file in a sticky directory, or a mount
// point) is written in place.
//
// Errors are the system's (errno and its text). On failure the temporary
// file is removed and the target is left as it was; only an in-place write
// may leave it truncated or partly written.
std::expected<void, IoError> write_file_atomically(const std::string& path, Bytes bytes);

}  // namespace zeth
