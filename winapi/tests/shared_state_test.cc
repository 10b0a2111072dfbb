// Contract: a module loaded with LoadLibraryW and the program that loaded it
// share one process state: the last error, handles, TLS indexes and values,
// and the thread-exit callbacks that run for the process's threads.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "winapi/windows_api.h"

namespace {

// shared_state_module.dll, built beside this test.
WideString ModulePath() {
  WideChar buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  const WideString exe(buffer, length);
  return exe.substr(0, exe.rfind(WIDE('\\')) + 1) + WIDE("shared_state_module.dll");
}

class SharedStateTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(nullptr, module_) << "error " << GetLastError();
  }
  void TearDown() override {
    if (module_) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }

  template <typename Function>
  Function Find(const char* name) {
    const FARPROC proc = GetProcAddress(module_, name);
    EXPECT_NE(nullptr, proc) << name;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
  }

  HMODULE module_ = nullptr;
};

TEST_F(SharedStateTest, LastErrorSetInTheModuleIsTheCallersLastError) {
  const auto make_mutex = Find<HANDLE (*)(DWORD)>("SharedStateMakeMutex");
  ASSERT_NE(nullptr, make_mutex);
  for (const DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{42}, DWORD{ERROR_SUCCESS}}) {
    SetLastError(ERROR_INVALID_HANDLE);
    const HANDLE mutex = make_mutex(error);
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(error, GetLastError());
    EXPECT_TRUE(CloseHandle(mutex));
  }
}

TEST_F(SharedStateTest, HandlesCrossBetweenModuleAndProgram) {
  const auto make_mutex = Find<HANDLE (*)(DWORD)>("SharedStateMakeMutex");
  const auto close_handle = Find<BOOL (*)(HANDLE)>("SharedStateCloseHandle");
  ASSERT_TRUE(make_mutex && close_handle);
  // Made in the module, waited for, released and closed by the program.
  const HANDLE made_there = make_mutex(ERROR_SUCCESS);
  ASSERT_NE(nullptr, made_there);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(made_there, 0));
  EXPECT_TRUE(ReleaseMutex(made_there));
  EXPECT_TRUE(CloseHandle(made_there));
  // Made by the program, closed by the module; then gone for both.
  const HANDLE made_here = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(nullptr, made_here);
  EXPECT_TRUE(close_handle(made_here));
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(close_handle(made_here));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(SharedStateTest, TlsIndexesAndValuesAreThoseOfTheProcess) {
  const auto tls_alloc = Find<DWORD (*)()>("SharedStateTlsAlloc");
  const auto tls_set = Find<BOOL (*)(DWORD, void*)>("SharedStateTlsSetValue");
  const auto tls_get = Find<void* (*)(DWORD)>("SharedStateTlsGetValue");
  ASSERT_TRUE(tls_alloc && tls_set && tls_get);
  int in_module = 0;
  int in_program = 0;
  // An index of the module's, set there and read here.
  const DWORD theirs = tls_alloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, theirs);
  ASSERT_TRUE(tls_set(theirs, &in_module));
  EXPECT_EQ(&in_module, TlsGetValue(theirs));
  // An index of the program's, set here and read there; never the same.
  const DWORD ours = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, ours);
  EXPECT_NE(theirs, ours);
  ASSERT_TRUE(TlsSetValue(ours, &in_program));
  EXPECT_EQ(&in_program, tls_get(ours));
  // Freed here, the module's index is free for the module too.
  EXPECT_TRUE(TlsFree(theirs));
  EXPECT_TRUE(TlsFree(ours));
}

TEST_F(SharedStateTest, ThreadExitCallbackOfTheModuleRunsForTheProgramsThreads) {
  const auto watch = Find<void (*)(DWORD)>("SharedStateWatch");
  const auto seen_value = Find<void* (*)()>("SharedStateSeenValue");
  const auto seen_module = Find<void* (*)()>("SharedStateSeenModule");
  ASSERT_TRUE(watch && seen_value && seen_module);
  const DWORD index = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, index);
  watch(index);
  int value = 0;
  std::thread([&] { TlsSetValue(index, &value); }).join();
  EXPECT_EQ(&value, seen_value());
  EXPECT_EQ(static_cast<void*>(module_), seen_module());
  watch(TLS_OUT_OF_INDEXES);
  EXPECT_TRUE(TlsFree(index));
}

TEST_F(SharedStateTest, ThreadsThatEndAfterFreeLibraryDoNotCallTheModule) {
  const auto watch = Find<void (*)(DWORD)>("SharedStateWatch");
  ASSERT_NE(nullptr, watch);
  const DWORD index = TlsAlloc();
  ASSERT_NE(TLS_OUT_OF_INDEXES, index);
  watch(index);
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  // The module's code is unmapped: were its callback still listed, the
  // ending thread would call into nothing.
  int value = 0;
  std::thread([&] { TlsSetValue(index, &value); }).join();
  EXPECT_TRUE(TlsFree(index));
}

}  // namespace
