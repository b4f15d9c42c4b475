#include <cstdio>

int main() {
  std::fputs("usage:\n", stderr);
  return 2;
}
