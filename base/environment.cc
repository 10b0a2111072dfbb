#include "base/environment.h"

#include <vector>

#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "winapi/windows_api.h"

namespace base {

namespace {

// How often a read is retried when the value keeps growing between the size
// query and the read (another thread setting it). Past that the variable is
// reported absent rather than read from a buffer the platform did not fill.
constexpr int kReadAttempts = 8;

WideString WideName(const char* name) { return WideFromUtf8(name ? name : ""); }

}  // namespace

std::unique_ptr<Environment> Environment::CreateForProcess() {
  return std::make_unique<ProcessEnvironment>();
}

Environment::~Environment() = default;

bool Environment::HasVariable(const char* name) { return GetVariable(name, nullptr); }

bool ProcessEnvironment::GetVariable(const char* name, std::string* value) {
  if (ReadVariable(name, value)) return true;
  const char first = name ? name[0] : '\0';
  std::string alternate = name ? name : "";
  if (first >= 'a' && first <= 'z') {
    UpperAsciiInPlace(&alternate);
  } else if (first >= 'A' && first <= 'Z') {
    alternate = LowerAsciiCopy(alternate);
  } else {
    return false;
  }
  return ReadVariable(alternate.c_str(), value);
}

bool ProcessEnvironment::ReadVariable(const char* name, std::string* value) {
  const WideString wide_name = WideName(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return false;
  if (!value) return true;

  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::vector<WideChar> buffer(size);
    // An empty value reads as 0 like a missing one; only the last error
    // tells them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD read = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
    if (read == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;  // removed meanwhile
    if (read < size) {
      // Only what this read delivered, which may be shorter than the size
      // first reported if the value shrank meanwhile.
      *value = Utf8FromWide(WideStringView(buffer.data(), read));
      return true;
    }
    size = read;  // it grew: `read` is the size needed now
  }
  return false;
}

bool ProcessEnvironment::SetVariable(const char* name, const std::string& value) {
  return SetEnvironmentVariableW(WideName(name).c_str(), WideFromUtf8(value).c_str()) != FALSE;
}

bool ProcessEnvironment::RemoveVariable(const char* name) {
  return SetEnvironmentVariableW(WideName(name).c_str(), nullptr) != FALSE;
}

}  // namespace base
