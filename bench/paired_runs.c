/* Runs two programs alternately (A B A B ...) and prints the median wall
 * time, peak resident set and minor page faults of each, and their ratios
 * (A / B):
 *
 *   paired_runs [-n runs] [-t seconds] [-a count] [-k kind] [-w runner] A B
 *   paired_runs -p [-a count] [-k kind]
 *
 * -n: pairs to run (default 100); -t: stop early once this many seconds
 * have passed, after at least three pairs (default 60); -a: pass both
 * programs `count` arguments of the kind -k: "plain" ("1" ... "count", the
 * default), "switch" ("-a000001" ...) or "mixed" (a switch with a value
 * holding a blank, a "/" flag and a Windows path, in turn); -w: start both
 * programs through this one (an absolute path, e.g. the 64-bit Wine), which
 * gets the program and its arguments as its own. -p prints the arguments
 * instead, each followed by a NUL, for running a program once by hand with
 * the same words.
 *
 * Each program runs with its standard output and error sent to /dev/null.
 * Prints one line:
 *
 *   pairs=<n> wall_a_ms=<x> wall_b_ms=<y> wall_ratio=<r> rss_a_kib=<x>
 *   rss_b_kib=<y> rss_ratio=<r> faults_a=<x> faults_b=<y> failures=<n>
 *
 * where failures counts runs that did not exit with status 0.
 *
 * The peak resident set the kernel reports for a child is the larger of its
 * own and that of the memory it was started from: a vfork-style spawn shares
 * this process's memory until the exec, so this process's own peak would be
 * counted into every child's. So each child is started by fork, from a
 * process that holds little more than the argument words the child gets on
 * its own stack anyway, and the clock starts in the child just before the
 * exec, so that the fork is not timed either. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The start time the child writes just before its exec. */
static volatile double* g_started;

/* Runs argv once; stores its wall time (seconds), peak RSS (KiB) and minor
 * faults. Returns whether it exited with status 0. */
static int RunOnce(char** argv, double* wall, long* rss, long* faults) {
  *g_started = 0;
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    close(null);
    *g_started = Now();
    execve(argv[0], argv, environ);
    _exit(127);
  }
  int ok = 0;
  if (child > 0) {
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof(usage));
    if (wait4(child, &status, 0, &usage) == child) {
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      *rss = usage.ru_maxrss;
      *faults = usage.ru_minflt;
    }
  }
  *wall = Now() - *g_started;
  return ok;
}

static int CompareDouble(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, int count) {
  qsort(values, (size_t)count, sizeof(double), CompareDouble);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* Argument `k` (from 0) of the kind into `out`; returns its length. */
static int FormatArgument(char kind, long k, char* out, size_t room) {
  switch (kind) {
    case 's':
      return snprintf(out, room, "-a%06ld", k + 1);
    case 'm':
      switch (k % 3) {
        case 0:
          return snprintf(out, room, "--o%ld=a %ld", k, k);
        case 1:
          return snprintf(out, room, "/f%ld", k);
        default:
          return snprintf(out, room, "C:\\d\\f%ld.txt", k);
      }
    default:
      return snprintf(out, room, "%ld", k + 1);
  }
}

int main(int argc, char** argv) {
  int runs = 100;
  double budget = 60;
  long extra = 0;
  char kind = 'p';
  int print = 0;
  char* runner = NULL;
  int option;
  while ((option = getopt(argc, argv, "n:t:a:k:w:p")) != -1) {
    switch (option) {
      case 'n':
        runs = atoi(optarg);
        break;
      case 't':
        budget = atof(optarg);
        break;
      case 'a':
        extra = atol(optarg);
        break;
      case 'k':
        if (strcmp(optarg, "plain") && strcmp(optarg, "switch") && strcmp(optarg, "mixed"))
          return 2;
        kind = optarg[0] == 'p' ? 'p' : optarg[0] == 's' ? 's' : 'm';
        break;
      case 'w':
        runner = optarg;
        break;
      case 'p':
        print = 1;
        break;
      default:
        return 2;
    }
  }
  if ((!print && argc - optind != 2) || runs < 1 || extra < 0 || extra > 10000000) {
    fprintf(stderr,
            "usage: paired_runs [-n runs] [-t seconds] [-a count] [-k kind] [-w runner] A B\n"
            "       paired_runs -p [-a count] [-k kind]\n");
    return 2;
  }
  char word[96];
  if (print) {
    for (long k = 0; k < extra; ++k) {
      const int length = FormatArgument(kind, k, word, sizeof(word));
      fwrite(word, 1, (size_t)length + 1, stdout);
    }
    return 0;
  }

  /* One argument vector, its program slot set for each run: the runner if
   * any, the program and the extra arguments, the words packed end to end. */
  const int first = runner ? 1 : 0;
  size_t bytes = 0;
  for (long k = 0; k < extra; ++k) bytes += (size_t)FormatArgument(kind, k, word, sizeof(word)) + 1;
  char* words = malloc(bytes ? bytes : 1);
  char** vector = calloc((size_t)extra + 3, sizeof(char*));
  if (!words || !vector) return 1;
  if (runner) vector[0] = runner;
  char* next = words;
  for (long k = 0; k < extra; ++k) {
    vector[first + k + 1] = next;
    next += FormatArgument(kind, k, next, (size_t)(words + bytes - next)) + 1;
  }
  g_started = mmap(NULL, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (g_started == MAP_FAILED) return 1;

  double* walls[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
  double* rss[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
  double* faults[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
  if (!walls[0] || !walls[1] || !rss[0] || !rss[1] || !faults[0] || !faults[1]) return 1;
  int failures = 0;
  int pairs = 0;
  const double start = Now();
  while (pairs < runs && (pairs < 3 || Now() - start < budget)) {
    for (int side = 0; side < 2; ++side) {
      long peak = 0, minor = 0;
      vector[first] = argv[optind + side];
      if (!RunOnce(vector, &walls[side][pairs], &peak, &minor)) ++failures;
      rss[side][pairs] = (double)peak;
      faults[side][pairs] = (double)minor;
    }
    ++pairs;
  }

  const double wall_a = Median(walls[0], pairs), wall_b = Median(walls[1], pairs);
  const double rss_a = Median(rss[0], pairs), rss_b = Median(rss[1], pairs);
  printf(
      "pairs=%d wall_a_ms=%.3f wall_b_ms=%.3f wall_ratio=%.3f rss_a_kib=%.0f rss_b_kib=%.0f "
      "rss_ratio=%.3f faults_a=%.0f faults_b=%.0f failures=%d\n",
      pairs, wall_a * 1e3, wall_b * 1e3, wall_b > 0 ? wall_a / wall_b : 0, rss_a, rss_b,
      rss_b > 0 ? rss_a / rss_b : 0, Median(faults[0], pairs), Median(faults[1], pairs), failures);
  return 0;
}
