// A Windows program that says it started and then crashes with an access
// violation: the test around it proves that a crashed program run under Wine
// is seen as failing.
#include <cstdio>

int main() {
  std::puts("crash_probe: started");
  std::fflush(stdout);
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
  std::puts("crash_probe: still alive");
  return 0;
}
