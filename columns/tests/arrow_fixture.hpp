// Arrow arrays built by hand for the tests, owning their buffers, with a release that counts.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen_columns/arrow_c_data.hpp"

namespace corvalen_columns::testing {

// The buffers of one utf8, large_utf8 or utf8_view array with `padding` null rows in front, so
// that reading it at offset `padding` gives `rows`.
struct HandMadeArray {
  std::vector<std::uint8_t> validity;
  std::vector<std::int32_t> offsets32;
  std::vector<std::int64_t> offsets64;
  std::vector<char> views;
  std::string data;
  std::vector<std::string> view_data;  // the variadic buffers of utf8_view
  std::vector<std::int64_t> view_sizes;
  std::vector<const void*> buffers;
  int releases = 0;

  static void release(ArrowArray* array) {
    static_cast<HandMadeArray*>(array->private_data)->releases += 1;
    array->release = nullptr;
  }

  ArrowArray array(std::int64_t length, std::int64_t offset, std::int64_t null_count) {
    ArrowArray out{};
    out.length = length;
    out.offset = offset;
    out.null_count = null_count;
    out.n_buffers = static_cast<std::int64_t>(buffers.size());
    out.buffers = buffers.data();
    out.release = &release;
    out.private_data = this;
    return out;
  }
};

enum class Layout { Utf8, LargeUtf8, Utf8View };

inline HandMadeArray make_text_array(Layout layout, const std::vector<std::optional<std::string>>& rows,
                                     std::size_t padding) {
  HandMadeArray made;
  const std::size_t count = rows.size() + padding;
  made.validity.assign((count + 7) / 8, 0);
  made.offsets32.push_back(0);
  made.offsets64.push_back(0);
  // Views point into two variadic buffers in turn, so that both indices are read.
  made.view_data.resize(2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::string> row = i < padding ? std::nullopt : rows[i - padding];
    if (row) made.validity[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    const std::string text = row.value_or("");
    made.data += text;
    made.offsets32.push_back(static_cast<std::int32_t>(made.data.size()));
    made.offsets64.push_back(static_cast<std::int64_t>(made.data.size()));
    char view[16] = {};
    const auto size = static_cast<std::int32_t>(text.size());
    std::memcpy(view, &size, 4);
    if (text.size() <= 12) {
      std::memcpy(view + 4, text.data(), text.size());
    } else {
      const std::int32_t buffer = static_cast<std::int32_t>(i % 2);
      const auto start = static_cast<std::int32_t>(made.view_data[buffer].size());
      made.view_data[buffer] += text;
      std::memcpy(view + 4, text.data(), 4);
      std::memcpy(view + 8, &buffer, 4);
      std::memcpy(view + 12, &start, 4);
    }
    made.views.insert(made.views.end(), view, view + 16);
  }
  made.buffers.push_back(made.validity.data());
  switch (layout) {
    case Layout::Utf8:
      made.buffers.push_back(made.offsets32.data());
      made.buffers.push_back(made.data.data());
      break;
    case Layout::LargeUtf8:
      made.buffers.push_back(made.offsets64.data());
      made.buffers.push_back(made.data.data());
      break;
    case Layout::Utf8View:
      made.buffers.push_back(made.views.data());
      for (const std::string& buffer : made.view_data) {
        made.buffers.push_back(buffer.data());
        made.view_sizes.push_back(static_cast<std::int64_t>(buffer.size()));
      }
      made.buffers.push_back(made.view_sizes.data());
      break;
  }
  return made;
}

// Dictionary-encoded rows: `length` indices with no nulls in buffers {nullptr, indices}, whose
// values are `dictionary`.
inline ArrowArray encoded_array(std::int64_t length, const void** buffers, ArrowArray* dictionary) {
  ArrowArray array{};
  array.length = length;
  array.n_buffers = 2;
  array.buffers = buffers;
  array.dictionary = dictionary;
  return array;
}

inline ArrowSchema schema_of(const char* format, ArrowSchema* dictionary = nullptr) {
  ArrowSchema schema{};
  schema.format = format;
  schema.dictionary = dictionary;
  schema.release = [](ArrowSchema* s) { s->release = nullptr; };
  return schema;
}

}  // namespace corvalen_columns::testing
