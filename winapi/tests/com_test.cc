// Contract: COM initialisation is counted per thread.
#include <thread>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

TEST(CoInitialize, FirstCallOnAThreadIsOkLaterOnesAreFalseUntilUndone) {
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));

  HRESULT on_other_thread = E_FAIL;
  std::thread other([&] {
    on_other_thread = CoInitialize(nullptr);
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(S_OK, on_other_thread);

  CoUninitialize();
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));  // one initialisation is still open
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  CoUninitialize();
}

}  // namespace
