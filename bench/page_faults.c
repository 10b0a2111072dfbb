/* What the first touch of a fresh page of memory costs on this machine:
 * maps 1,600 anonymous pages, writes a byte to each and prints the time per
 * page, for the first mapping of this (short) process and as the median of
 * 20 later ones.
 *
 *   page_faults
 *
 * Prints one line: first_us=<x> median_us=<y> */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kPages = 1600, kRounds = 20 };

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Microseconds per page for one fresh mapping, or -1. */
static double TouchOnce(void) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t size = (size_t)page * kPages;
  const double start = Now();
  volatile char* memory =
      mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return -1;
  for (size_t offset = 0; offset < size; offset += (size_t)page) memory[offset] = 1;
  const double spent = Now() - start;
  munmap((void*)memory, size);
  return spent * 1e6 / kPages;
}

static int CompareDouble(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(void) {
  const double first = TouchOnce();
  double later[kRounds];
  for (int round = 0; round < kRounds; ++round) later[round] = TouchOnce();
  qsort(later, kRounds, sizeof(double), CompareDouble);
  printf("first_us=%.2f median_us=%.2f\n", first,
         (later[kRounds / 2 - 1] + later[kRounds / 2]) / 2);
  return 0;
}
