#include <cstdio>

int main() {
  std::puts("mirevale-sim");
  return 0;
}
