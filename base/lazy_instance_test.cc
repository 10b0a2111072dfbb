/*
 * Follows lazily built objects through creation, teardown and rebuilding, and checks how the
 * builder treats misaligned storage. An AtExitManager in an inner scope stands for one program
 * run: GetOrCreate() registers the deleter with it, and leaving the scope destroys the object.
 * Constructors and destructors report through two shared counters, which the fixture clears before
 * each test.
 */
#include "base/lazy_instance.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/test/check_capture.h"

namespace base {
namespace {

int g_built = 0;
int g_destroyed = 0;

struct alignas(8) Probe {
  Probe() : serial(++g_built) {}
  ~Probe() { ++g_destroyed; }
  // Holds the build count at construction, so it tells a rebuilt object from the first one at the
  // same address.
  int serial;
};

// Built at a misaligned address on purpose: it touches no member there.
struct alignas(8) Overaligned {
  Overaligned() { ++g_built; }
};

// As the system holds its lazy instances: a zero-initialised static.
LazyInstance<Probe> g_probe;

class LazyInstanceTest : public testing::Test {
 protected:
  void SetUp() override { g_built = g_destroyed = 0; }
};

TEST_F(LazyInstanceTest, BuiltOnceInItsOwnStorageAndRebuiltAfterTeardown) {
  Probe* first = nullptr;
  {
    AtExitManager manager;
    first = g_probe.GetOrCreate();
    // The state word now holds an address, so this call returns it without building or registering
    // again.
    EXPECT_EQ(first, g_probe.GetOrCreate());
    EXPECT_EQ(1, g_built);
    const auto lazy = reinterpret_cast<uintptr_t>(&g_probe);
    const auto address = reinterpret_cast<uintptr_t>(first);
    // Strictly greater, because the state word lies in front of the storage.
    EXPECT_GT(address, lazy);
    EXPECT_LE(address + sizeof(Probe), lazy + sizeof(g_probe));
    EXPECT_EQ(0, g_destroyed);
  }
  EXPECT_EQ(1, g_destroyed);

  // The deleter emptied the state word: the next use builds afresh and
  // registers with whatever manager exists then.
  {
    AtExitManager manager;
    Probe* second = g_probe.GetOrCreate();
    EXPECT_EQ(first, second);  // same storage
    // The count was not reset between the two scopes.
    EXPECT_EQ(2, second->serial);
  }
  EXPECT_EQ(2, g_destroyed);
}

TEST_F(LazyInstanceTest, BuilderReportsMisalignedStorageAndBuildsAnyway) {
  // The eight spare bytes leave room for the object built at offset 4.
  alignas(Overaligned) unsigned char buffer[sizeof(Overaligned) + 8];
  Overaligned* aligned = nullptr;
  const std::string aligned_report =
      test::ChecksReportedBy([&] { aligned = LazyInstance<Overaligned>::New(buffer); });
  Overaligned* misaligned = nullptr;
  const std::string misaligned_report =
      test::ChecksReportedBy([&] { misaligned = LazyInstance<Overaligned>::New(buffer + 4); });

  EXPECT_EQ(static_cast<void*>(buffer), aligned);
  EXPECT_EQ("", aligned_report);
  EXPECT_EQ(static_cast<void*>(buffer + 4), misaligned);
  EXPECT_EQ(2, g_built);
  // The search starts after the parts of the prefix that vary, such as the time. The buffer is
  // aligned to 8, so offset 4 leaves a remainder of 4, shown as '4 vs. 0'.
  EXPECT_NE(std::string::npos,
            misaligned_report.find(
                ":ERROR_REPORT:lazy_instance(63)] Check failed: "
                "reinterpret_cast<uintptr_t>(instance) & ((sizeof(Type) - sizeof(Type) + "
                "__alignof(Type)) - 1) == 0u (4 vs. 0): Bad boy, the buffer passed to placement "
                "new is not aligned!\nThis may break some stuff like SSE-based optimizations "
                "assuming the <Type> objects are word aligned.\n"))
      << misaligned_report;
}

}  // namespace
}  // namespace base
