// Test-only access to the path service's state, for tests that need answers
// of their own or want to see what was cached. Not for the system's code.
#ifndef BASE_TEST_PATH_SERVICE_TEST_HOOK_H_
#define BASE_TEST_PATH_SERVICE_TEST_HOOK_H_

namespace base {

class FilePath;

namespace test {

typedef bool (*PathProviderForTesting)(int key, FilePath* result);

// Puts `provider` in front of the service's provider chain, creating the
// service's state if needed. The node is freed, and the provider gone, when
// the exit manager tears the service down; a test that uses this should
// therefore own an AtExitManager for its duration.
void PrependPathProviderForTesting(PathProviderForTesting provider);

// Whether the service's cache holds an entry for `key`.
bool IsPathCachedForTesting(int key);

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_PATH_SERVICE_TEST_HOOK_H_
