// The registry's store on POSIX: the file that holds each root's tree (see
// registry.h for where it lies), read once per process while it does not
// change, and updated under a lock by atomic replacement. The tree and its
// text form are in registry_format/. Not part of the layer's interface.
#ifndef WINAPI_POSIX_REGISTRY_FILE_H_
#define WINAPI_POSIX_REGISTRY_FILE_H_

#include <functional>
#include <memory>
#include <string>

#include "winapi/posix/registry_format/tree.h"
#include "winapi/posix/types.h"

namespace winapi {
namespace registry {

// A root's tree as one read of its file gave it. Shared and never changed:
// an update publishes a new one.
using Snapshot = std::shared_ptr<const Key>;

// The file that holds a root (see registry.h for where it lies).
std::string RootFilePath(Root root);
// The tree of a root. ERROR_SUCCESS (an absent file is an empty root),
// ERROR_ACCESS_DENIED (also for a file that is not a regular file, or a
// symbolic link that another user owns) or ERROR_REGISTRY_CORRUPT (then
// *error, when given, says why). The file is parsed again only when it
// changed since the last read in this process: another identity (device,
// inode), size, modification or change time. A file read within 20 ms of its
// last modification (two seconds where time stamps keep whole seconds) is
// read again each time, as a change within the resolution of its time
// stamps would go unseen. A file found changed when it has been read
// (another size or time stamps than when it was opened: rewritten in place
// by another program) is read again; so is one changed within that window
// before it was opened whose bytes, read twice, differ. One that changes
// at every read is ERROR_REGISTRY_CORRUPT. A large file's value lines are
// read back later, key by key, and checked against what was read
// (ReadBackFailed in registry_format/deferred_values.h): a tree found stale
// so is read again at the next call.
LONG Load(Root root, Snapshot* tree, std::string* error = nullptr);
// Under the root's lock: loads the root, calls `change` on a private copy,
// and when it succeeded and set *changed, writes the root back atomically.
// Returns the status of the load, of `change`, or of the write
// (ERROR_CANTWRITE when the text would exceed kMaxTextBytes). When a key's
// lines read back while the change is made or written are not those read,
// the root is read again and the change made anew, a few times, then
// ERROR_REGISTRY_CORRUPT: no value is written that was not read. The lock file
// "<file>.lock" is private to its owner (mode 0600); one that belongs to
// another user, or is not a regular file, makes the update fail with
// ERROR_ACCESS_DENIED. Temporary files "<file>.new-<pid>" that dead writers
// of this user left are removed.
LONG Update(Root root, const std::function<LONG(Key* tree, bool* changed)>& change);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FILE_H_
