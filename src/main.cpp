// pairswap INPUT [OUTPUT]: the entry point hands the run the real system.
#include "os/system.hpp"
#include "run.hpp"

// Windows hands the arguments over as UTF-16 (wmain); POSIX as bytes.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  pairswap::PlatformSystem system;
  return pairswap::RunConverter(argc, argv, *system);
}
