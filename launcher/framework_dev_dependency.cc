// FrameworkDependency.dll: a second library of ours that a variant of the
// development Framework.dll imports, found beside the module (on Linux
// through its $ORIGIN run path). Tests cut it short to see a module whose own
// dependency is damaged fail to load.
#if defined(_WIN32)
#define FRAMEWORK_DEPENDENCY_EXPORT __declspec(dllexport)
#else
#define FRAMEWORK_DEPENDENCY_EXPORT __attribute__((visibility("default")))
#endif

// Large enough that the library's data lies well past its headers, so that a
// copy cut in half loses part of what the loader maps.
FRAMEWORK_DEPENDENCY_EXPORT int g_framework_dependency_table[64 * 1024] = {1};

extern "C" FRAMEWORK_DEPENDENCY_EXPORT int FrameworkDependencyValue() {
  return 41 + g_framework_dependency_table[0];
}
