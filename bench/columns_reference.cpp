// The column benchmark's reference: the kernel's parse plus canonical text over names read from a
// file, one per line, timed in a plain loop. Prints the best nanoseconds per name, in processor
// time (the machine may be shared, and waiting for it is not work) and in wall time, then the
// throughput of the same loop on two threads, each on half of the names, against one thread on
// all of them (wall time): what this machine gives two threads of this work with no interpreter.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvalen_kernel/resource_name.hpp"

namespace {

std::size_t canonicalize(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
  std::size_t checksum = 0;
  for (std::size_t row = from; row < to; ++row) {
    const auto parsed = corvalen_kernel::parse_krn(names[row]);
    if (parsed) {
      const corvalen_kernel::KrnText text = parsed->canonical();
      checksum += text.size() + static_cast<unsigned char>(text.data()[text.size() - 1]);
    }
  }
  return checksum;
}

}  // namespace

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
    checksum += canonicalize(names, 0, names.size());
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    const double cpu = 1e9 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    best_wall = std::min(best_wall, spent.count() / static_cast<double>(names.size()));
    best_cpu = std::min(best_cpu, cpu / static_cast<double>(names.size()));
  }

  double best_two = 1e300;
  const std::size_t half = names.size() / 2;
  for (int round = 0; round < rounds; ++round) {
    std::size_t sums[2] = {};
    std::barrier start_together(3);
    std::jthread first([&] {
      start_together.arrive_and_wait();
      sums[0] = canonicalize(names, 0, half);
    });
    std::jthread second([&] {
      start_together.arrive_and_wait();
      sums[1] = canonicalize(names, half, names.size());
    });
    const auto start = std::chrono::steady_clock::now();
    start_together.arrive_and_wait();
    first.join();
    second.join();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best_two = std::min(best_two, spent.count());
    checksum += sums[0] + sums[1];
  }
  const double two_thread_scaling = best_wall * static_cast<double>(names.size()) / best_two;
  // The checksum keeps the loop's work from being optimised away.
  std::printf("%.3f %.3f %.3f %zu\n", best_cpu, best_wall, two_thread_scaling, checksum);
  return 0;
}
