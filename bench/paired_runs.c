/* Runs two programs alternately (A B A B ...) and prints the median wall
 * time and the median peak resident set of each, and their ratios (A / B):
 *
 *   paired_runs [-n runs] [-t seconds] [-a count] [-w runner] A-program B-program
 *
 * -n: pairs to run (default 100); -t: stop early once this many seconds
 * have passed, after at least three pairs (default 60); -a: pass both
 * programs `count` arguments "1" ... "count"; -w: start both programs
 * through this one (an absolute path, e.g. the 64-bit Wine), which gets the
 * program and its arguments as its own. Each program runs with its
 * standard output and error sent to /dev/null. Prints one line:
 *
 *   pairs=<n> wall_a_ms=<x> wall_b_ms=<y> wall_ratio=<r> rss_a_kib=<x>
 *   rss_b_kib=<y> rss_ratio=<r> failures=<n>
 *
 * where failures counts runs that did not exit with status 0. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* Runs argv once; stores its wall time (seconds) and peak RSS (KiB).
 * Returns whether it exited with status 0. */
static int RunOnce(char** argv, double* wall, long* rss) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = Now();
  pid_t child;
  int ok = 0;
  if (posix_spawn(&child, argv[0], &actions, NULL, argv, environ) == 0) {
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof(usage));
    if (wait4(child, &status, 0, &usage) == child) {
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      *rss = usage.ru_maxrss;
    }
  }
  *wall = Now() - start;
  posix_spawn_file_actions_destroy(&actions);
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

int main(int argc, char** argv) {
  int runs = 100;
  double budget = 60;
  long extra = 0;
  char* runner = NULL;
  int option;
  while ((option = getopt(argc, argv, "n:t:a:w:")) != -1) {
    switch (option) {
      case 'n': runs = atoi(optarg); break;
      case 't': budget = atof(optarg); break;
      case 'a': extra = atol(optarg); break;
      case 'w': runner = optarg; break;
      default: return 2;
    }
  }
  if (argc - optind != 2 || runs < 1 || extra < 0 || extra > 10000000) {
    fprintf(stderr, "usage: paired_runs [-n runs] [-t seconds] [-a count] [-w runner] A B\n");
    return 2;
  }

  /* One argument vector per program: the runner if any, the program and
   * the extra arguments. */
  const int first = runner ? 1 : 0;
  char** vectors[2];
  char* numbers = malloc((size_t)(extra > 0 ? extra : 1) * 24);
  for (int side = 0; side < 2; ++side) {
    vectors[side] = calloc((size_t)extra + 3, sizeof(char*));
    if (!vectors[side] || !numbers) return 1;
    if (runner) vectors[side][0] = runner;
    vectors[side][first] = argv[optind + side];
  }
  for (long k = 0; k < extra; ++k) {
    char* number = numbers + k * 24;
    snprintf(number, 24, "%ld", k + 1);
    vectors[0][first + k + 1] = vectors[1][first + k + 1] = number;
  }

  double* walls[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
  double* rss[2] = {calloc((size_t)runs, sizeof(double)), calloc((size_t)runs, sizeof(double))};
  if (!walls[0] || !walls[1] || !rss[0] || !rss[1]) return 1;
  int failures = 0;
  int pairs = 0;
  const double start = Now();
  while (pairs < runs && (pairs < 3 || Now() - start < budget)) {
    for (int side = 0; side < 2; ++side) {
      long peak = 0;
      if (!RunOnce(vectors[side], &walls[side][pairs], &peak)) ++failures;
      rss[side][pairs] = (double)peak;
    }
    ++pairs;
  }

  const double wall_a = Median(walls[0], pairs), wall_b = Median(walls[1], pairs);
  const double rss_a = Median(rss[0], pairs), rss_b = Median(rss[1], pairs);
  printf("pairs=%d wall_a_ms=%.3f wall_b_ms=%.3f wall_ratio=%.3f rss_a_kib=%.0f rss_b_kib=%.0f "
         "rss_ratio=%.3f failures=%d\n",
         pairs, wall_a * 1e3, wall_b * 1e3, wall_b > 0 ? wall_a / wall_b : 0, rss_a, rss_b,
         rss_b > 0 ? rss_a / rss_b : 0, failures);
  return 0;
}
