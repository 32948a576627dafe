/* The yardstick for a whole run: the least a C program must do for the same
 * result as `pairswap IN OUT` on a regular output that already exists: read
 * the input into a 0xFF-filled image, swap, write an unnamed file in the
 * output's directory, give it the output's mode, name it, flush it (named:
 * some file systems leave a nameless file's length out of its flush), rename it
 * over the output and flush the directory, with the same choices of signals
 * and descriptors: the old output opened for reading and checked for write
 * permission, every stop signal held during the save and looked at before
 * the rename. No checks beyond what keeps it from corrupting its own run. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define IMAGE_SIZE 524288

static unsigned char image[IMAGE_SIZE];

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  memset(image, 0xFF, sizeof image);

  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  size_t have = 0;
  for (;;) {
    ssize_t got = read(in, image + have, sizeof image - have);
    if (got < 0) return 1;
    if (got == 0 || (have += (size_t)got) == sizeof image) break;
  }
  close(in);

  for (size_t i = 0; i < sizeof image; i += 2) {
    unsigned char even = image[i];
    image[i] = image[i + 1];
    image[i + 1] = even;
  }

  size_t slash = strlen(argv[2]);
  while (slash > 0 && argv[2][slash - 1] != '/') slash--;
  char folder[4096];
  if (slash >= sizeof folder) return 1;
  memcpy(folder, argv[2], slash);
  strcpy(folder + slash, ".");
  const char* name = argv[2] + slash;
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat old;
  if (dir < 0 || fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return 1;
  int previous = openat(dir, name, O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (previous < 0 || faccessat(dir, name, W_OK, AT_EACCESS) != 0) return 1;

  sigset_t held, before, pending;
  sigemptyset(&held);
  const int stops[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                       SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (size_t i = 0; i < sizeof stops / sizeof stops[0]; i++) sigaddset(&held, stops[i]);
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; rt++) sigaddset(&held, rt);
  sigprocmask(SIG_BLOCK, &held, &before);

  int out = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  for (size_t done = 0; done < sizeof image;) {
    ssize_t put = write(out, image + done, sizeof image - done);
    if (put <= 0) return 1;
    done += (size_t)put;
  }
  char handle[64];
  snprintf(handle, sizeof handle, "/proc/self/fd/%d", out);
  if (fchmod(out, old.st_mode & 07777) != 0) return 1;
  if (linkat(AT_FDCWD, handle, dir, ".baseline-new", AT_SYMLINK_FOLLOW) != 0) return 1;
  if (fsync(out) != 0) return unlinkat(dir, ".baseline-new", 0), 1;
  sigpending(&pending);
  close(previous);
  if (close(out) != 0 || renameat(dir, ".baseline-new", dir, name) != 0)
    return unlinkat(dir, ".baseline-new", 0), 1;
  if (fsync(dir) != 0) return 1;
  sigprocmask(SIG_SETMASK, &before, NULL);
  return 0;
}
