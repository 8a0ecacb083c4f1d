// Fuzzes the import of Arrow columns and the row loop over them. The input describes a text column
// (and perhaps a number column) field by field, broken or not; each buffer is then allocated to
// exactly what the described values need, so every fact the structures cannot show is true and a
// read past any buffer is caught. The import must refuse with a fault the description has, or
// accept, and then every row the row loop reads equals what a plain reader of the description gives,
// whether the rows run as one range or as several.
//
// With COLUMN_IMPORT_PRINT set in the environment, each input's verdict is printed to stdout as
// "accepted N rows", "refused: <reason>", "wrong type" or "skipped", to read what a seed is.
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "check.hpp"
#include "column_description.hpp"
#include "column_reference.hpp"
#include "corvalen_columns/arrow_import.hpp"
#include "corvalen_columns/ranges.hpp"
#include "corvalen_columns/work_pool.hpp"
#include "corvalen_columns/row_loop.hpp"
#include "corvalen_columns/text_array.hpp"
#include "corvalen_kernel/resource_name.hpp"

namespace {

using namespace column_fuzz;
namespace columns = corvalen_columns;

bool print_verdicts = false;

// Every road runs in both modes: with errors="null" every row is compared, with "raise" the first
// invalid row.
constexpr columns::Errors both_modes[] = {columns::Errors::Null, columns::Errors::Raise};

// The operations the rows go through, each appending in place (room_for, then append_written),
// and each touching every byte of its row. A text row becomes itself, a newline and the kernel's
// error kind for it; a row that starts with '!' is an invalid row.
struct TextOperation {
  template <class Sink>
  std::string_view operator()(Sink& sink, std::string_view text) const {
    if (!text.empty() && text.front() == '!') return "bang";
    write(sink, text, corvalen_kernel::error_kind(text));
    return {};
  }
  template <class Sink>
  static void write(Sink& sink, std::string_view first, std::string_view second) {
    const std::size_t size = first.size() + 1 + second.size();
    char* at = sink.room_for(size);
    if (!first.empty()) std::memcpy(at, first.data(), first.size());
    at[first.size()] = '\n';
    if (!second.empty()) std::memcpy(at + first.size() + 1, second.data(), second.size());
    sink.append_written(size);
  }
};

template <class Number>
std::string_view number_text(Number value, char (&buffer)[64]) {
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

// A number row becomes its decimal text; a negative one is an invalid row.
struct NumberOperation {
  template <class Sink, class Number>
  std::string_view operator()(Sink& sink, Number value) const {
    if (value < 0) return "negative";
    char buffer[64];
    const std::string_view text = number_text(value, buffer);
    char* at = sink.room_for(text.size());
    std::memcpy(at, text.data(), text.size());
    sink.append_written(text.size());
    return {};
  }
};

// A text and a number row together, as a two-column function sees them.
struct PairOperation {
  template <class Sink, class Number>
  std::string_view operator()(Sink& sink, std::string_view text, Number value) const {
    if (!text.empty() && text.front() == '!') return "bang";
    char buffer[64];
    TextOperation::write(sink, text, number_text(value, buffer));
    return {};
  }
};

// A plain sink for the expected rows.
struct StringSink {
  std::string bytes;
  char* room_for(std::size_t size) {
    bytes.resize(size);
    return bytes.data();
  }
  void append_written(std::size_t size) { bytes.resize(size); }
};

// What a row loop must give: each row's text or null, or the first invalid row when it raises.
struct Outcome {
  std::vector<std::optional<std::string>> rows;
  std::int64_t failed_row = -1;
  std::string token;
};

template <class Operation, class... Values>
Outcome expected_outcome(std::int64_t rows, columns::Errors errors, const Operation& operation,
                         const std::vector<std::optional<Values>>&... columns) {
  Outcome out;
  for (std::int64_t row = 0; row < rows; ++row) {
    const auto at = static_cast<std::size_t>(row);
    if (!(columns[at].has_value() && ...)) {
      out.rows.emplace_back();
      continue;
    }
    StringSink sink;
    const std::string_view token = operation(sink, *columns[at]...);
    if (token.empty()) {
      out.rows.emplace_back(std::move(sink.bytes));
    } else if (errors == columns::Errors::Raise) {
      out.failed_row = row;
      out.token = token;
      return out;
    } else {
      out.rows.emplace_back();
    }
  }
  return out;
}

void check_array(columns::TextArray* array, const Outcome& expected);

void check_outcome(const columns::RowFailure& failure, columns::TextArrayBuilder& builder,
                   const Outcome& expected) {
  if (expected.failed_row >= 0) {
    FUZZ_CHECK(failure.row == expected.failed_row);
    FUZZ_CHECK(failure.token == expected.token);
    return;
  }
  FUZZ_CHECK(!failure.failed());
  check_array(builder.finish(), expected);
}

// The rows of `array`, which is released, against the expected ones.
void check_array(columns::TextArray* array, const Outcome& expected) {
  FUZZ_CHECK(array->length() == static_cast<std::int64_t>(expected.rows.size()));
  std::int64_t nulls = 0;
  for (std::size_t row = 0; row < expected.rows.size(); ++row) {
    const auto at = static_cast<std::int64_t>(row);
    FUZZ_CHECK(array->valid(at) == expected.rows[row].has_value());
    if (expected.rows[row]) {
      FUZZ_CHECK(array->text(at) == *expected.rows[row]);
    } else {
      FUZZ_CHECK(array->text(at).empty());
      ++nulls;
    }
  }
  FUZZ_CHECK(array->null_count() == nulls);
  array->release();
}

std::string describe_faults(const Faults& faults) {
  std::string out;
  for (const Malformed& fault : faults) out += "\n  " + columns::describe(fault);
  return out;
}

// The import's answer agrees with the expected one: the same kind, and a refusal names one of the
// faults the description has, in a documented reason.
template <class Imported>
void check_verdict(const Imported& imported, const Expected& expected) {
  using Kind = Expected::Kind;
  if (imported) {
    if (expected.kind != Kind::Accept) {
      std::fprintf(stderr, "accepted, expected %s:%s\n",
                   expected.kind == Kind::WrongType ? "the wrong type" : "a refusal",
                   describe_faults(expected.faults).c_str());
    }
    FUZZ_CHECK(expected.kind == Kind::Accept);
    FUZZ_CHECK(imported->rows == expected.rows);
    return;
  }
  const columns::ImportError& error = imported.error();
  if (error.wrong_type) {
    FUZZ_CHECK(expected.kind == Kind::WrongType);
    return;
  }
  const Malformed& found = error.malformed;
  bool expected_fault = false;
  for (const Malformed& fault : expected.faults) expected_fault |= fault == found;
  bool documented = false;
  for (const std::string_view reason : documented_reasons) documented |= reason == found.reason;
  if (!expected_fault) {
    std::fprintf(stderr, "refused: %s\nexpected %s%s\n", columns::describe(found).c_str(),
                 expected.kind == Kind::Accept ? "acceptance" : "one of:",
                 describe_faults(expected.faults).c_str());
  }
  FUZZ_CHECK(documented);
  FUZZ_CHECK(expected_fault);
}

void print_verdict(const char* column, const Expected& expected) {
  if (!print_verdicts) return;
  switch (expected.kind) {
    case Expected::Kind::Accept:
      std::printf("%s: accepted %lld rows\n", column, static_cast<long long>(expected.rows));
      break;
    case Expected::Kind::WrongType: std::printf("%s: wrong type\n", column); break;
    case Expected::Kind::Skip: std::printf("%s: skipped\n", column); break;
    case Expected::Kind::Refuse:
      // A seed has one fault; the first is the one it was written for.
      std::printf("%s: refused: %s\n", column, columns::describe(expected.faults.front()).c_str());
      break;
  }
  std::fflush(stdout);
}

struct Schemas {
  ArrowSchema text{};
  ArrowSchema text_dictionary{};
  ArrowSchema number{};
  ArrowSchema number_dictionary{};
};

void fill_schemas(const ColumnDescription& column, Schemas& s) {
  static constexpr const char* layout_formats[] = {"u", "U", "vu"};
  static constexpr const char* index_formats[] = {"c", "C", "s", "S", "i", "I", "l", "L"};
  const char* values = column.text_wrong_type ? "z" : layout_formats[static_cast<int>(column.layout)];
  s.text.format = values;
  if (column.dictionary_encoded) {
    int index = 0;
    while (index_formats[index][0] != column.index_format) ++index;
    s.text.format = index_formats[index];
    s.text_dictionary.format = values;
    s.text.dictionary = &s.text_dictionary;
  }
  s.number.format = column.number_kind == NumberKind::Float64 ||
                            column.number_kind == NumberKind::Float64NotAllowed
                        ? "g"
                        : "l";
  if (column.number_kind == NumberKind::DictionaryInt64) {
    s.number.format = "i";
    s.number_dictionary.format = "l";
    s.number.dictionary = &s.number_dictionary;
  }
}

// The number column imported as the module's parameter of that kind imports it, then run alone
// and beside the text column.
template <class Number>
void check_numbers(const ColumnDescription& column, const Schemas& schemas,
                   std::span<const columns::OwnedArray> arrays, const Expected& expected,
                   const std::vector<std::optional<std::uint64_t>>& bits,
                   const std::optional<columns::Imported<columns::TextColumnChunk>>& texts,
                   const std::vector<std::optional<std::string>>& text_rows) {
  const bool float64_allowed = !std::is_same_v<Number, std::int64_t>;
  auto imported = columns::import_number_column<Number>(schemas.number, arrays, float64_allowed);
  check_verdict(imported, expected);
  if (!imported) return;

  std::vector<std::optional<Number>> values;
  for (const auto& value : bits) {
    if (!value) {
      values.emplace_back();
    } else if (column.number_kind == NumberKind::Float64) {
      values.emplace_back(static_cast<Number>(std::bit_cast<double>(*value)));
    } else {
      values.emplace_back(static_cast<Number>(static_cast<std::int64_t>(*value)));
    }
  }
  for (const columns::Errors errors : both_modes) {
    {
      NumberOperation operation;
      columns::TextArrayBuilder builder(imported->rows, 0);
      columns::NumberCursor<Number> cursor(imported->chunks);
      const auto failure = columns::run_rows(imported->rows, errors, builder, operation, cursor);
      check_outcome(failure, builder, expected_outcome(imported->rows, errors, operation, values));
    }
    if (texts && texts->rows == imported->rows) {
      PairOperation operation;
      columns::TextArrayBuilder builder(imported->rows, texts->bytes);
      columns::TextCursor text_cursor(texts->chunks);
      columns::NumberCursor<Number> number_cursor(imported->chunks);
      const auto failure =
          columns::run_rows(imported->rows, errors, builder, operation, text_cursor, number_cursor);
      check_outcome(failure, builder,
                    expected_outcome(imported->rows, errors, operation, text_rows, values));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  print_verdicts = std::getenv("COLUMN_IMPORT_PRINT") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const ColumnDescription column = decode_column(input);
  std::vector<std::optional<std::string>> text_rows;
  const Expected text_expected = expect_text(column, text_rows);
  std::vector<std::optional<std::uint64_t>> number_bits;
  const Expected number_expected =
      column.has_numbers ? expect_numbers(column, number_bits) : Expected{};
  print_verdict("text", text_expected);
  if (column.has_numbers) print_verdict("numbers", number_expected);
  // A well-formed column larger than this target generates tells nothing.
  if (text_expected.kind == Expected::Kind::Skip || number_expected.kind == Expected::Kind::Skip) {
    return -1;
  }

  Schemas schemas;
  fill_schemas(column, schemas);
  corvalen_columns::testing::ArrowProducer producer;
  {
    // Taken as the module takes them: each array moved into an owner that releases it once.
    std::vector<columns::OwnedArray> text_arrays;
    for (const TextChunkDescription& chunk : column.text_chunks) {
      ArrowArray array = chunk.dictionary_encoded ? producer.indices(chunk.indices, chunk.texts)
                                                  : producer.text(chunk.texts);
      text_arrays.push_back(columns::OwnedArray::take(&array));
    }
    std::vector<columns::OwnedArray> number_arrays;
    for (const NumberArrayDescription& chunk : column.number_chunks) {
      ArrowArray array = producer.numbers(chunk);
      number_arrays.push_back(columns::OwnedArray::take(&array));
    }

    auto imported = columns::import_text_column(schemas.text, text_arrays);
    check_verdict(imported, text_expected);
    std::optional<columns::Imported<columns::TextColumnChunk>> texts;
    if (imported) {
      texts = std::move(*imported);
      // The import's guesses of the result's size (the rows' bytes, each dictionary's values'
      // bytes) only size the first allocation: with them, and with every guess 0, each road
      // gives the same result.
      std::vector<columns::TextColumnChunk> unguessed = texts->chunks;
      for (columns::TextColumnChunk& chunk : unguessed) chunk.values_bytes = 0;
      struct Guess {
        std::size_t bytes;
        std::vector<columns::TextColumnChunk>* chunks;
      };
      const Guess guesses[] = {{texts->bytes, &texts->chunks}, {0, &unguessed}};
      for (const columns::Errors errors : both_modes) {
        TextOperation operation;
        const Outcome expected = expected_outcome(texts->rows, errors, operation, text_rows);
        for (const Guess& guess : guesses) {
          {
            // The road of a one-text-column function: chunk by chunk, dictionaries memoised.
            columns::TextArrayBuilder out(texts->rows, guess.bytes);
            check_outcome(
                columns::run_text_rows(std::span(*guess.chunks), errors, out, operation), out,
                expected);
          }
          {
            // The same road cut into ranges of 64 rows, as a call on several threads cuts them,
            // run here on one thread in order: the same rows, the same first invalid row.
            columns::DictionaryMemos memos(*guess.chunks);
            for (std::size_t task = 0; task < memos.tasks(); ++task) memos.compute(task, operation);
            memos.total();
            const columns::BuiltRows built = columns::build_in_ranges(
                texts->rows, columns::TextPlan(guess.bytes, columns::first_text_of(*guess.chunks)),
                columns::Split{64, 3}, columns::CallerOnly{},
                [&](columns::RowWriter& out, columns::RowRange range) {
                  return columns::run_text_rows(std::span(*guess.chunks), memos, range, errors,
                                                out, operation);
                });
            if (expected.failed_row >= 0) {
              FUZZ_CHECK(built.failure.row == expected.failed_row);
              FUZZ_CHECK(built.failure.token == expected.token);
              FUZZ_CHECK(built.array == nullptr);
            } else {
              FUZZ_CHECK(!built.failure.failed());
              check_array(built.array, expected);
            }
          }
          {
            // The road of every other function: a cursor per column, row by row.
            columns::TextArrayBuilder out(texts->rows, guess.bytes);
            columns::TextCursor cursor(*guess.chunks);
            check_outcome(columns::run_rows(texts->rows, errors, out, operation, cursor), out,
                          expected);
          }
        }
      }
    }
    if (column.has_numbers) {
      if (column.number_kind == NumberKind::Int64 ||
          column.number_kind == NumberKind::Float64NotAllowed) {
        check_numbers<std::int64_t>(column, schemas, number_arrays, number_expected, number_bits,
                                    texts, text_rows);
      } else {
        check_numbers<double>(column, schemas, number_arrays, number_expected, number_bits, texts,
                              text_rows);
      }
    }
  }
  // Every array, dictionaries included, released exactly once.
  for (const int count : producer.release_counts()) FUZZ_CHECK(count == 1);
  return 0;
}
