// The column benchmark's reference: the kernel's parse plus canonical text over names read from a
// file, one per line, timed in a plain loop. Prints the best nanoseconds per name, in processor
// time (the machine may be shared, and waiting for it is not work) and in wall time.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen_kernel/resource_name.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: corvalen_columns_reference NAMES_FILE [ROUNDS]\n";
    return 2;
  }
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) names.push_back(std::move(line));
  if (names.empty()) return 2;

  double best_cpu = 1e300;
  double best_wall = 1e300;
  std::size_t checksum = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
      const auto parsed = corvalen_kernel::parse_krn(name);
      if (parsed) {
        const corvalen_kernel::KrnText text = parsed->canonical();
        checksum += text.size() + static_cast<unsigned char>(text.data()[text.size() - 1]);
      }
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    const double cpu = 1e9 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    best_wall = std::min(best_wall, spent.count() / static_cast<double>(names.size()));
    best_cpu = std::min(best_cpu, cpu / static_cast<double>(names.size()));
  }
  // The checksum keeps the loop's work from being optimised away.
  std::printf("%.3f %.3f %zu\n", best_cpu, best_wall, checksum);
  return 0;
}
