/*
 * Forwards to a Windows critical section that lives as long as the object; no thread may hold it
 * or wait for it at destruction.
 */
#include "base/threading/lock.h"

namespace base {

namespace {
constexpr DWORD kSpinCount = 2000;
}  // namespace

CriticalSectionLock::CriticalSectionLock() {
  InitializeCriticalSectionAndSpinCount(&critical_section_, kSpinCount);
}

CriticalSectionLock::~CriticalSectionLock() { DeleteCriticalSection(&critical_section_); }

void CriticalSectionLock::Enter() { EnterCriticalSection(&critical_section_); }

void CriticalSectionLock::Leave() { LeaveCriticalSection(&critical_section_); }

}  // namespace base
