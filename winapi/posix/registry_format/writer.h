// The writer of registry-file text: a whole tree, in the form the reader
// (parser.h) reads back to the same tree. Not part of the layer's interface.
#ifndef WINAPI_POSIX_REGISTRY_FORMAT_WRITER_H_
#define WINAPI_POSIX_REGISTRY_FORMAT_WRITER_H_

#include <cstddef>
#include <string>

#include "winapi/posix/registry_format/tree.h"

namespace winapi {
namespace registry {

// The whole tree as registry-file text (UTF-8, LF), every key in its own
// section so that empty keys persist. The text of a tree gone stale
// (ReadBackFailed in deferred_values.h) ends before the first key that
// could not be read back.
std::string FormatText(const Key& tree, Root root);
// The same, but false (and *text incomplete) as soon as the text would grow
// beyond `limit` bytes, or at a key of a stale tree.
bool FormatTextWithin(const Key& tree, Root root, size_t limit, std::string* text);

}  // namespace registry
}  // namespace winapi

#endif  // WINAPI_POSIX_REGISTRY_FORMAT_WRITER_H_
