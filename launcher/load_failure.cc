#include "launcher/load_failure.h"

#include "base/strings/utf_string_conversions.h"
#include "launcher/image_file.h"

namespace {

// ERROR_DLL_INIT_FAILED: a module's initialisation routine returned FALSE.
constexpr DWORD kErrorDllInitFailed = 1114;

// The launcher's own image, whose header says which machine and format a
// module must have.
ImageHeader LauncherHeader() {
  std::vector<WideChar> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return ImageHeader();
    if (length < buffer.size()) return ReadImageHeader(WideString(buffer.data(), length));
    if (buffer.size() >= 32768) return ImageHeader();
    buffer.resize(buffer.size() * 2);
  }
}

const char* FormatName(ImageFormat format) {
  return format == ImageFormat::kPe ? "a Windows module (PE image)" : "a Linux shared object (ELF)";
}

const char* FormatPlural(ImageFormat format) {
  return format == ImageFormat::kPe ? "Windows modules (PE images)" : "Linux shared objects (ELF)";
}

// The meaning of a failed load that the file's own bytes explain, and what to
// do; empty when they explain nothing.
bool ExplainByHeader(const ImageHeader& module, const ImageHeader& launcher, std::string* cause,
                     std::string* advice) {
  if (module.format == ImageFormat::kNone) {
    *cause = "the file is not a module (it has neither a PE nor an ELF header)";
    *advice = "install the module again";
  } else if (launcher.format != ImageFormat::kNone && module.format != launcher.format) {
    *cause = std::string("it is ") + FormatName(module.format) + " for " + module.machine +
             ", and this launcher loads " + FormatPlural(launcher.format);
    *advice = std::string("install the module built as ") + FormatName(launcher.format) + " for " +
              launcher.machine;
  } else if (!launcher.machine.empty() && module.machine != launcher.machine) {
    *cause =
        "it is a module for " + module.machine + ", and the launcher is for " + launcher.machine;
    *advice = "install the module built for " + launcher.machine;
  } else {
    return false;
  }
  return true;
}

bool IsDirectory(const WideString& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string SystemErrorText(DWORD error, const std::string& file_name) {
  WideChar buffer[1024];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     buffer, sizeof(buffer) / sizeof(buffer[0]), nullptr);
  std::string text = base::Utf8FromWide(WideString(buffer, length < 1024 ? length : 0));
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text[at] = ' ';
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at))
    text.erase(at, 1);
  const size_t insert = text.find("%1");
  if (insert != std::string::npos) text.replace(insert, 2, file_name);
  return text;
}

LoadFailure DescribeLoadFailure(const WideString& path, DWORD error, const WideString& detail) {
  const std::string said = base::Utf8FromWide(detail);
  LoadFailure failure;
  std::string advice;
  bool detail_told = false;
  if (IsDirectory(path)) {
    failure.cause = "it is a directory, not a file";
    advice = "put the module file there";
  } else if (error == ERROR_ACCESS_DENIED) {
    failure.cause = "access is denied: the account that runs the launcher may not read or run it";
    advice = "give that account read and execute rights on the file and its folders";
  } else if (ExplainByHeader(ReadImageHeader(path), LauncherHeader(), &failure.cause, &advice)) {
    // Not a module, or one of another system or machine: whatever code the
    // loader chose for it, the file's own header says what is wrong.
  } else if (error == ERROR_MOD_NOT_FOUND ||
             said.find("cannot open shared object file") != std::string::npos) {
    failure.cause = "a library it depends on is missing";
    if (!said.empty()) {
      failure.cause += " (" + said + ")";
      detail_told = true;
    }
    advice = "put the module's own libraries beside it in its folder";
  } else if (error == ERROR_PROC_NOT_FOUND || said.find("undefined symbol") != std::string::npos) {
    failure.cause = "a function it imports is missing from a library it depends on";
    if (!said.empty()) {
      failure.cause += " (" + said + ")";
      detail_told = true;
    }
    advice = "install the versions of its libraries that it was built against";
  } else if (error == kErrorDllInitFailed) {
    failure.cause = "its initialisation routine failed";
    advice = "see what the module's start-up code needs";
  } else {
    failure.cause = "the image is damaged or cut short";
    advice = "install the module again";
  }
  const std::string text = SystemErrorText(error, "Framework.dll");
  failure.line = "error " + std::to_string(error) + (text.empty() ? "" : " (" + text + ")") + ": " +
                 failure.cause + "; " + advice + ".";
  if (!said.empty() && !detail_told) failure.line += " The loader says: " + said;
  return failure;
}

ExportNameForm ClassifyExportName(std::string_view exported, std::string_view wanted) {
  if (exported == wanted || wanted.empty()) return ExportNameForm::kOther;
  // C++: the Itanium ABI's "_Z" with the name as <length><name>, and the
  // Microsoft form "?Name@scope@@type".
  const std::string counted = std::to_string(wanted.size()) + std::string(wanted);
  if (exported.substr(0, 2) == "_Z" && exported.find(counted) != std::string_view::npos)
    return ExportNameForm::kMangled;
  if (exported.size() > wanted.size() + 1 && exported[0] == '?' &&
      exported.substr(1, wanted.size()) == wanted && exported[wanted.size() + 1] == '@') {
    return ExportNameForm::kMangled;
  }
  // C: a leading "_" (cdecl as some compilers spell it) or "@" (fastcall),
  // and "@<bytes of arguments>" (stdcall, fastcall).
  std::string_view rest = exported;
  if (!rest.empty() && (rest[0] == '_' || rest[0] == '@')) rest.remove_prefix(1);
  if (rest.substr(0, wanted.size()) != wanted) return ExportNameForm::kOther;
  rest.remove_prefix(wanted.size());
  if (rest.empty())
    return exported.size() > wanted.size() ? ExportNameForm::kDecorated : ExportNameForm::kOther;
  if (rest.size() < 2 || rest[0] != '@') return ExportNameForm::kOther;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return ExportNameForm::kOther;
  }
  return ExportNameForm::kDecorated;
}

std::string DescribeMisnamedExport(const std::vector<std::string>& exports,
                                   std::string_view wanted) {
  for (const std::string& name : exports) {
    const ExportNameForm form = ClassifyExportName(name, wanted);
    if (form == ExportNameForm::kOther) continue;
    return "It exports \"" + name + "\" instead, " +
           (form == ExportNameForm::kMangled ? "the C++-mangled name" : "a decorated name") +
           " of " + std::string(wanted) +
           ": declare the function extern \"C\" with the default (cdecl) calling convention, "
           "or include the SDK's qavorin/module.h, which declares it so.";
  }
  return std::string();
}
