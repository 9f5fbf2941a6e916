// The client of bench/proxy_table.sh's paced row: asks for a streamed
// chat answer ROUNDS times and prints the mean delay from each event's
// stamp (see sse_upstream's gap) to its arrival, in µs.
//   paced_client URL [ROUNDS]
#include <cstdio>
#include <cstdlib>

#include "paced.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: paced_client URL [ROUNDS]\n", stderr);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  double sum = 0;
  for (int i = 0; i < rounds; ++i) {
    const double us = benchsupport::PacedDelayUs(argv[1]);
    if (us < 0) {
      std::fputs("paced_client: no event arrived\n", stderr);
      return 1;
    }
    sum += us;
  }
  std::printf("%.1fus\n", sum / rounds);
  return 0;
}
