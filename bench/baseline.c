/* The yardstick for a whole run: the least a C program must do for the same
 * result as `pairswap IN OUT` on a regular output that already exists: read
 * the input into a 0xFF-filled image, swap, write a temporary file beside the
 * output, give it the output's mode, flush it and rename it over the output.
 * No checks beyond what keeps it from corrupting its own run. */
#define _GNU_SOURCE
#include <fcntl.h>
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

  struct stat old;
  if (stat(argv[2], &old) != 0) return 1;
  size_t dir = strlen(argv[2]);
  while (dir > 0 && argv[2][dir - 1] != '/') dir--;
  char temp[4096];
  if (dir + sizeof ".baseline-XXXXXX" > sizeof temp) return 1;
  memcpy(temp, argv[2], dir);
  memcpy(temp + dir, ".baseline-XXXXXX", sizeof ".baseline-XXXXXX");
  int out = mkostemp(temp, O_CLOEXEC);
  if (out < 0) return 1;
  for (size_t done = 0; done < sizeof image;) {
    ssize_t put = write(out, image + done, sizeof image - done);
    if (put <= 0) return unlink(temp), 1;
    done += (size_t)put;
  }
  if (fchmod(out, old.st_mode & 07777) != 0 || fsync(out) != 0 || close(out) != 0 ||
      rename(temp, argv[2]) != 0)
    return unlink(temp), 1;
  return 0;
}
