/* The launcher's job at its physical minimum, the reference the launch
 * benchmark measures Qavorin.exe against: find its own directory, make it
 * the current directory, open Framework.dll there (else in the version
 * directory named by the value "pv" of the current user's registry file,
 * read straight from the text), publish the version in Framework_VERSION,
 * call both exports and exit 0. No logging, no command line, no checks
 * beyond what keeps it from crashing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*EntryFunction)(void* instance);
typedef void (*RelaunchFunction)(void);

/* Reads the whole file at `path`; returns a buffer the caller frees (NUL
 * terminated) or NULL. */
static char* ReadFile(const char* path, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat info;
  char* text = NULL;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text = malloc((size_t)info.st_size + 1);
    size_t used = 0;
    while (text && used < (size_t)info.st_size) {
      const ssize_t got = read(fd, text + used, (size_t)info.st_size - used);
      if (got <= 0) break;
      used += (size_t)got;
    }
    if (text) text[used] = '\0';
    *size = used;
  }
  close(fd);
  return text;
}

/* The value "pv" directly under [HKEY_CURRENT_USER], copied into `value`. */
static int ReadVersion(char* value, size_t room) {
  char path[PATH_MAX];
  const char* dir = getenv("QAVORIN_REGISTRY_DIR");
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  if (dir && *dir) {
    snprintf(path, sizeof(path), "%s/user.reg", dir);
  } else if (config && *config == '/') {
    snprintf(path, sizeof(path), "%s/qavorin/user.reg", config);
  } else if (home) {
    snprintf(path, sizeof(path), "%s/.config/qavorin/user.reg", home);
  } else {
    return 0;
  }
  size_t size = 0;
  char* text = ReadFile(path, &size);
  if (!text) return 0;
  int found = 0;
  const char* key = strstr(text, "\n[HKEY_CURRENT_USER]\n");
  if (key) {
    const char* line = key + 1;
    while ((line = strchr(line, '\n')) && line[1] != '[') {
      ++line;
      if (strncmp(line, "\"pv\"=\"", 6) == 0) {
        const char* start = line + 6;
        const char* end = strchr(start, '"');
        if (end && (size_t)(end - start) < room) {
          memcpy(value, start, (size_t)(end - start));
          value[end - start] = '\0';
          found = 1;
        }
        break;
      }
    }
  }
  free(text);
  return found;
}

int main(void) {
  char dir[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", dir, sizeof(dir) - 1);
  if (length <= 0) return 0;
  dir[length] = '\0';
  char* slash = strrchr(dir, '/');
  if (!slash) return 0;
  *slash = '\0';
  if (chdir(dir) != 0) return 0;

  /* A path that does not fit is not opened at all, never cut short. */
  char module[PATH_MAX + 512];
  char version[256] = "";
  void* handle = NULL;
  if (snprintf(module, sizeof(module), "%s/Framework.dll", dir) < (int)sizeof(module)) {
    handle = dlopen(module, RTLD_LAZY);
  }
  if (!handle && ReadVersion(version, sizeof(version)) &&
      snprintf(module, sizeof(module), "%s/%s/Framework.dll", dir, version) < (int)sizeof(module)) {
    handle = dlopen(module, RTLD_LAZY);
  }
  if (!handle) return 0;
  const EntryFunction entry = (EntryFunction)dlsym(handle, "QavorinInstance");
  const RelaunchFunction relaunch =
      (RelaunchFunction)dlsym(handle, "RelaunchKeldrinWithNewCommandLineIfNeeded");
  setenv("Framework_VERSION", version, 1);
  if (entry) entry(NULL);
  if (relaunch) relaunch();
  return 0;
}
