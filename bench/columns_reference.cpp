// The column benchmark's reference: the kernel's parse plus canonical text (write_canonical, into
// one buffer, as a column result is written) over names read from a file, one per line, timed in
// a plain loop. Prints the best nanoseconds per name, in processor
// time (the machine may be shared, and waiting for it is not work) and in wall time, then the
// throughput of the same loop on two threads, each on half of the names, against one thread on
// all of them (wall time): what this machine gives two threads of this work with no interpreter;
// and the same for a plain copy of the names' bytes: what its memory gives two threads.
// With "checks" after the rounds it instead times, per Arrow layout of the same names, the import
// checks alone and the row loop that canonicalises the checked rows, in one run.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvalen_columns/arrow_import.hpp"
#include "corvalen_columns/row_loop.hpp"
#include "corvalen_kernel/resource_name.hpp"

namespace {

namespace columns = corvalen_columns;

// The names as one Arrow array of each layout the module takes, with no nulls: utf8, large_utf8,
// utf8_view (every name longer than 12 bytes, in one variadic buffer), and dictionary<int32,
// utf8> over the utf8 array, whose indices point at every value once, as dictionary-encoding
// distinct names gives; then the same rows drawn in turn from the first few_values names only, as
// a column of repeated names encodes, whose results the row loop computes once per value.
struct ArrowNames {
  std::string data;
  std::vector<std::int32_t> offsets32{0};
  std::vector<std::int64_t> offsets64{0};
  std::vector<char> views;
  std::vector<std::int64_t> view_sizes;
  std::vector<std::int32_t> indices;
  std::vector<std::int32_t> few_indices;
  std::vector<const void*> utf8_buffers, large_buffers, view_buffers, index_buffers, few_index_buffers;
  ArrowArray utf8_array{};
  ArrowArray few_values_array{};
  static constexpr std::int32_t few_values = 1000;

  explicit ArrowNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      char view[16] = {};
      const auto size = static_cast<std::int32_t>(name.size());
      const auto start = static_cast<std::int32_t>(data.size());
      std::memcpy(view, &size, 4);
      if (name.size() <= 12) {
        std::memcpy(view + 4, name.data(), name.size());
      } else {
        std::memcpy(view + 4, name.data(), 4);
        std::memcpy(view + 12, &start, 4);
      }
      views.insert(views.end(), view, view + 16);
      data += name;
      offsets32.push_back(static_cast<std::int32_t>(data.size()));
      offsets64.push_back(static_cast<std::int64_t>(data.size()));
      few_indices.push_back(static_cast<std::int32_t>(indices.size()) % few_values);
      indices.push_back(static_cast<std::int32_t>(indices.size()));
    }
    view_sizes.push_back(static_cast<std::int64_t>(data.size()));
    utf8_buffers = {nullptr, offsets32.data(), data.data()};
    large_buffers = {nullptr, offsets64.data(), data.data()};
    view_buffers = {nullptr, views.data(), data.data(), view_sizes.data()};
    index_buffers = {nullptr, indices.data()};
    few_index_buffers = {nullptr, few_indices.data()};
    utf8_array = array_of(utf8_buffers);
    few_values_array = utf8_array;
    few_values_array.length = std::min<std::int64_t>(few_values, utf8_array.length);
  }

  [[nodiscard]] ArrowArray array_of(std::vector<const void*>& buffers) const {
    ArrowArray array{};
    array.length = static_cast<std::int64_t>(indices.size());
    array.n_buffers = static_cast<std::int64_t>(buffers.size());
    array.buffers = buffers.data();
    // Released by nobody: the buffers belong to this object.
    array.release = [](ArrowArray* a) { a->release = nullptr; };
    return array;
  }
};

struct Canonicalize {
  template <class Sink>
  std::string_view operator()(Sink& sink, std::string_view text) const {
    char* const room = sink.room_for(std::min(text.size(), corvalen_kernel::max_krn_size));
    const auto written = corvalen_kernel::write_canonical(text, room);
    if (!written) return written.error().kind();
    sink.append_written(text.size());
    return {};
  }
};

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Per layout: the best nanoseconds per row of the import's checks, then of the row loop over the
// checked chunks, each round timing both.
int time_checks(const std::vector<std::string>& names, int rounds) {
  ArrowNames made(names);
  ArrowSchema values_schema{};
  values_schema.format = "u";
  struct Layout {
    const char* name;
    const char* format;
    ArrowArray array;
    ArrowSchema* dictionary;
  };
  ArrowArray dictionary_encoded = made.array_of(made.index_buffers);
  dictionary_encoded.dictionary = &made.utf8_array;
  ArrowArray few_encoded = made.array_of(made.few_index_buffers);
  few_encoded.dictionary = &made.few_values_array;
  const Layout layouts[] = {
      {"utf8", "u", made.array_of(made.utf8_buffers), nullptr},
      {"large_utf8", "U", made.array_of(made.large_buffers), nullptr},
      {"utf8_view", "vu", made.array_of(made.view_buffers), nullptr},
      {"dictionary<int32, utf8>", "i", dictionary_encoded, &values_schema},
      {"dictionary<int32, utf8>, 1,000 values", "i", few_encoded, &values_schema},
  };
  const auto rows = static_cast<double>(names.size());
  std::size_t checksum = 0;
  for (const Layout& layout : layouts) {
    ArrowSchema schema{};
    schema.format = layout.format;
    schema.dictionary = layout.dictionary;
    double best_check = 1e300;
    double best_rows = 1e300;
    for (int round = 0; round < rounds; ++round) {
      ArrowArray borrowed = layout.array;
      std::vector<columns::OwnedArray> arrays;
      arrays.push_back(columns::OwnedArray::take(&borrowed));
      auto start = std::chrono::steady_clock::now();
      auto imported = columns::import_text_column(schema, arrays);
      best_check = std::min(best_check, since(start) / rows);
      if (!imported) {
        std::cerr << layout.name << ": " << columns::describe(imported.error().malformed) << "\n";
        return 1;
      }
      start = std::chrono::steady_clock::now();
      columns::TextArrayBuilder builder(imported->rows, imported->bytes);
      Canonicalize compute;
      const auto failure =
          columns::run_text_rows(imported->chunks, columns::Errors::Null, builder, compute);
      columns::TextArray* result = builder.finish();
      best_rows = std::min(best_rows, since(start) / rows);
      checksum += static_cast<std::size_t>(failure.row + 1) + imported->bytes;
      result->release();
    }
    std::printf("%s\t%.3f\t%.3f\n", layout.name, best_check, best_rows);
  }
  std::printf("checksum\t%zu\n", checksum);
  return 0;
}

// The kernel's parse and canonical text, written one after another into `out` from `at[from]` on,
// as the column module writes a result; names that do not parse are left out.
std::size_t canonicalize(const std::vector<std::string>& names, const std::vector<std::size_t>& at,
                         char* out, std::size_t from, std::size_t to) {
  std::size_t checksum = 0;
  char* end = out + at[from];
  for (std::size_t row = from; row < to; ++row) {
    if (corvalen_kernel::write_canonical(names[row], end)) {
      end += names[row].size();
      checksum += names[row].size() + static_cast<unsigned char>(end[-1]);
    }
  }
  return checksum;
}

// Wall nanoseconds for new threads, started together, to do `work(from, to)` on the rows between
// each pair of neighbouring bounds; what it returns goes into the checksum.
template <class Work>
double on_threads(const Work& work, const std::vector<std::size_t>& bounds, std::size_t& checksum) {
  const std::size_t count = bounds.size() - 1;
  std::vector<std::size_t> sums(count);
  std::barrier start_together(static_cast<std::ptrdiff_t>(count + 1));
  std::vector<std::jthread> threads;
  for (std::size_t part = 0; part < count; ++part) {
    threads.emplace_back([&, part] {
      start_together.arrive_and_wait();
      sums[part] = work(bounds[part], bounds[part + 1]);
    });
  }
  const auto start = std::chrono::steady_clock::now();
  start_together.arrive_and_wait();
  for (std::jthread& thread : threads) thread.join();
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  for (const std::size_t sum : sums) checksum += sum;
  return spent.count();
}

// Two threads against one, each case's rounds taken in turn with the other's so that a busy spell
// of a shared machine falls on both alike: the best one-thread time over the best two-thread one.
template <class Work>
double two_thread_scaling(const Work& work, std::size_t rows, int rounds, std::size_t& checksum) {
  double best_one = 1e300;
  double best_two = 1e300;
  for (int round = 0; round < rounds; ++round) {
    best_one = std::min(best_one, on_threads(work, {0, rows}, checksum));
    best_two = std::min(best_two, on_threads(work, {0, rows / 2, rows}, checksum));
  }
  return best_one / best_two;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: corvalen_columns_reference NAMES_FILE [ROUNDS [checks]]\n";
    return 2;
  }
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) names.push_back(std::move(line));
  if (names.empty()) return 2;
  if (argc > 3 && std::string_view(argv[3]) == "checks") return time_checks(names, rounds);

  // Where each name's canonical text goes: as long as the name. The memory is written once before
  // timing, as a column result's pages are when the module reuses them.
  std::vector<std::size_t> at(names.size() + 1);
  for (std::size_t row = 0; row < names.size(); ++row) at[row + 1] = at[row] + names[row].size();
  std::vector<char> out(at.back());
  const auto canonicalize_rows = [&](std::size_t from, std::size_t to) {
    return canonicalize(names, at, out.data(), from, to);
  };

  double best_cpu = 1e300;
  double best_wall = 1e300;
  std::size_t checksum = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    checksum += canonicalize_rows(0, names.size());
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    const double cpu = 1e9 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    best_wall = std::min(best_wall, spent.count() / static_cast<double>(names.size()));
    best_cpu = std::min(best_cpu, cpu / static_cast<double>(names.size()));
  }

  const double kernel_scaling =
      two_thread_scaling(canonicalize_rows, names.size(), 3 * rounds, checksum);

  // The memory traffic of a column call without its work: the names' bytes read once and written
  // once more, as a column call reads its input and writes its result.
  std::string all;
  for (const std::string& name : names) all += name;
  std::string copy(all.size(), '\0');
  const double copy_scaling = two_thread_scaling(
      [&](std::size_t from, std::size_t to) {
        std::memcpy(copy.data() + from, all.data() + from, to - from);
        return static_cast<std::size_t>(static_cast<unsigned char>(copy[from]));
      },
      all.size(), 3 * rounds, checksum);

  // The checksum keeps the loop's work from being optimised away.
  std::printf("%.3f %.3f %.3f %.3f %zu\n", best_cpu, best_wall, kernel_scaling, copy_scaling,
              checksum);
  return 0;
}
