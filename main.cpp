#include <cstdio>

int main() {
  std::printf("Kestrane miner\n");
  std::printf("Version:  v1.1.0 2\n");
  std::printf("Build time:  2023-11-25-07:29:46 GMT\n");
  std::fflush(stdout);
  return 0;
}
