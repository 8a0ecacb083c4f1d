// Arrow arrays made by hand from a description of their fields, broken or not, for the column
// tests and the column fuzz target. Each buffer is a heap block of exactly its stated size, so a
// read past one is caught under AddressSanitizer, and each array's release is counted.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvalen_columns/arrow_c_data.hpp"
#include "corvalen_columns/chunks.hpp"

namespace corvalen_columns::testing {

// One view of a utf8_view array, as it is written into its 16 bytes.
struct View {
  std::int32_t size = 0;
  std::array<char, 12> inline_bytes{};  // the text when size <= 12, else a prefix and two ints
  std::int32_t buffer = 0;
  std::int32_t start = 0;

  [[nodiscard]] std::array<char, 16> bytes() const {
    std::array<char, 16> out{};
    std::memcpy(out.data(), &size, 4);
    std::memcpy(out.data() + 4, inline_bytes.data(), 12);
    if (size > 12) {
      std::memcpy(out.data() + 8, &buffer, 4);
      std::memcpy(out.data() + 12, &start, 4);
    }
    return out;
  }
};

// What every array has: its fields, which of its structures are broken, and its bitmap.
struct ArrayFields {
  std::int64_t length = 0;
  std::int64_t offset = 0;
  std::int64_t null_count = 0;
  std::int64_t n_buffers = 0;
  std::int64_t n_children = 0;
  bool buffers_null = false;
  std::uint8_t missing = 0;  // bit i: buffer i is null
  bool misaligned = false;   // every buffer starts one byte past an allocation
  // Offset and length are in range and every element up to offset + length was written.
  bool complete = false;
  // A data or variadic buffer was cut short of what the elements reach.
  bool oversized = false;
  std::vector<std::uint8_t> bitmap;

  // Rows written: offset + length when complete, else none.
  [[nodiscard]] std::int64_t slots() const { return complete ? offset + length : 0; }
  // Buffer `slot` exists and is not null.
  [[nodiscard]] bool present(std::int64_t slot) const {
    return !buffers_null && slot < n_buffers && (slot >= 8 || ((missing >> slot) & 1) == 0);
  }
  // The rule the import documents: a null count of 0, or no bitmap, means no nulls.
  [[nodiscard]] bool valid(std::int64_t row) const {
    if (null_count == 0 || !present(0)) return true;
    const std::int64_t at = offset + row;
    return ((bitmap.at(static_cast<std::size_t>(at >> 3)) >> (at & 7)) & 1) != 0;
  }
};

struct TextArrayDescription : ArrayFields {
  TextLayout layout = TextLayout::Utf8;
  std::vector<std::int64_t> offsets;  // written as int32 for utf8
  std::string data;
  std::vector<View> views;
  std::vector<std::int64_t> variadic_sizes;
  std::vector<std::string> variadic;  // as allocated: the stated size, or none when negative

  [[nodiscard]] std::int64_t variadic_count() const { return std::max<std::int64_t>(n_buffers - 3, 0); }
};

struct IndexArrayDescription : ArrayFields {
  std::uint8_t width = 4;
  bool is_signed = true;
  bool dictionary_missing = false;
  std::vector<std::uint64_t> bits;  // each index's low `width` bytes

  // Index `at` (counted from the buffer's start) read with its width and signedness; an unsigned
  // 64-bit index past int64 comes back negative, out of every dictionary's range all the same.
  [[nodiscard]] std::int64_t index(std::int64_t at) const {
    const std::uint64_t value = bits.at(static_cast<std::size_t>(at));
    const int shift = 64 - 8 * width;
    if (width == 8) return static_cast<std::int64_t>(value);
    if (is_signed) return static_cast<std::int64_t>(value << shift) >> shift;
    return static_cast<std::int64_t>(value);
  }
};

struct NumberArrayDescription : ArrayFields {
  std::vector<std::uint64_t> bits;
};

using Rows = std::vector<std::optional<std::string>>;

// A sound array of `rows` behind `padding` null rows, read at offset `padding`, its null count
// that of `rows`. Views of texts over 12 bytes lie in two variadic buffers in turn, so that both
// indices are read.
inline TextArrayDescription text_description(TextLayout layout, const Rows& rows,
                                             std::size_t padding = 0) {
  TextArrayDescription d;
  d.layout = layout;
  const std::size_t count = rows.size() + padding;
  d.length = static_cast<std::int64_t>(rows.size());
  d.offset = static_cast<std::int64_t>(padding);
  d.complete = true;
  d.bitmap.assign((count + 7) / 8, 0);
  if (layout == TextLayout::Utf8View) {
    d.n_buffers = 5;
    d.variadic.resize(2);
  } else {
    d.n_buffers = 3;
    d.offsets.push_back(0);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::string> row = i < padding ? std::nullopt : rows[i - padding];
    if (row) {
      d.bitmap[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    } else if (i >= padding) {
      ++d.null_count;
    }
    const std::string text = row.value_or("");
    if (layout != TextLayout::Utf8View) {
      d.data += text;
      d.offsets.push_back(static_cast<std::int64_t>(d.data.size()));
      continue;
    }
    View view;
    view.size = static_cast<std::int32_t>(text.size());
    if (text.size() <= 12) {
      std::memcpy(view.inline_bytes.data(), text.data(), text.size());
    } else {
      view.buffer = static_cast<std::int32_t>(i % 2);
      std::string& buffer = d.variadic[i % 2];
      view.start = static_cast<std::int32_t>(buffer.size());
      buffer += text;
      std::memcpy(view.inline_bytes.data(), text.data(), 4);
    }
    d.views.push_back(view);
  }
  for (const std::string& buffer : d.variadic) {
    d.variadic_sizes.push_back(static_cast<std::int64_t>(buffer.size()));
  }
  return d;
}

// The fields of a sound two-buffer array of `length` rows with no nulls and no bitmap.
inline void two_buffers_without_nulls(ArrayFields& d, std::size_t length) {
  d.length = static_cast<std::int64_t>(length);
  d.n_buffers = 2;
  d.missing = 1;
  d.complete = true;
}

// `indices` of `width` bytes into a dictionary, with no nulls.
inline IndexArrayDescription index_description(std::uint8_t width, std::vector<std::uint64_t> indices) {
  IndexArrayDescription d;
  two_buffers_without_nulls(d, indices.size());
  d.width = width;
  d.bits = std::move(indices);
  return d;
}

// int64 or float64 values, given by their bits, with no nulls.
inline NumberArrayDescription number_description(std::vector<std::uint64_t> bits) {
  NumberArrayDescription d;
  two_buffers_without_nulls(d, bits.size());
  d.bits = std::move(bits);
  return d;
}

// Makes the arrays of descriptions and owns everything they point at; an array's release counts,
// and releases its dictionary as a producer's would. Moving it keeps every pointer valid.
class ArrowProducer {
 public:
  ArrowArray text(const TextArrayDescription& d) {
    std::vector<const void*> slots = base_slots(d);
    if (d.layout == TextLayout::Utf8View) {
      std::vector<char> views;
      for (const View& v : d.views) {
        const auto bytes = v.bytes();
        views.insert(views.end(), bytes.begin(), bytes.end());
      }
      set(slots, 1, copy(views.data(), views.size(), d.misaligned));
      const std::int64_t count = d.variadic_count();
      for (std::int64_t i = 0; i < count && i < static_cast<std::int64_t>(d.variadic.size()); ++i) {
        const std::string& bytes = d.variadic[static_cast<std::size_t>(i)];
        set(slots, 2 + i, copy(bytes.data(), bytes.size(), d.misaligned));
      }
      if (d.n_buffers >= 3) {
        set(slots, d.n_buffers - 1,
            copy(d.variadic_sizes.data(), d.variadic_sizes.size() * 8, d.misaligned));
      }
    } else {
      if (d.layout == TextLayout::Utf8) {
        std::vector<std::int32_t> offsets(d.offsets.begin(), d.offsets.end());
        set(slots, 1, copy(offsets.data(), offsets.size() * 4, d.misaligned));
      } else {
        set(slots, 1, copy(d.offsets.data(), d.offsets.size() * 8, d.misaligned));
      }
      set(slots, 2, copy(d.data.data(), d.data.size(), d.misaligned));
    }
    return finish(d, slots);
  }

  // The indices, and unless the description says the dictionary is missing, `dictionary`'s
  // array as their dictionary.
  template <class Values>
  ArrowArray indices(const IndexArrayDescription& d, const Values& dictionary) {
    std::vector<const void*> slots = base_slots(d);
    std::vector<unsigned char> bytes;
    for (const std::uint64_t value : d.bits) {
      for (int i = 0; i < d.width; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    set(slots, 1, copy(bytes.data(), bytes.size(), d.misaligned));
    ArrowArray out = finish(d, slots);
    if (!d.dictionary_missing) {
      ArrowArray* values = arrays_.emplace_back(std::make_unique<ArrowArray>()).get();
      *values = make(dictionary);
      out.dictionary = values;
    }
    return out;
  }

  ArrowArray numbers(const NumberArrayDescription& d) {
    std::vector<const void*> slots = base_slots(d);
    set(slots, 1, copy(d.bits.data(), d.bits.size() * 8, d.misaligned));
    return finish(d, slots);
  }

  // How often each array made so far was released, in the order they were made.
  [[nodiscard]] std::vector<int> release_counts() const {
    std::vector<int> counts;
    for (const auto& count : releases_) counts.push_back(*count);
    return counts;
  }

 private:
  ArrowArray make(const TextArrayDescription& d) { return text(d); }
  ArrowArray make(const NumberArrayDescription& d) { return numbers(d); }

  // A block of exactly `size` bytes (one more, in front, when misaligned).
  const void* copy(const void* bytes, std::size_t size, bool misaligned) {
    const std::size_t shift = misaligned ? 1 : 0;
    auto block = std::make_unique<unsigned char[]>(size + shift);
    if (size > 0) std::memcpy(block.get() + shift, bytes, size);
    const void* at = block.get() + shift;
    blocks_.push_back(std::move(block));
    return at;
  }

  // Every buffer the array has, each a block of its own; extra ones are empty blocks.
  std::vector<const void*> base_slots(const ArrayFields& d) {
    std::vector<const void*> slots(static_cast<std::size_t>(std::max<std::int64_t>(d.n_buffers, 0)));
    for (auto& slot : slots) slot = copy(nullptr, 0, false);
    set(slots, 0, copy(d.bitmap.data(), d.bitmap.size(), d.misaligned));
    return slots;
  }
  static void set(std::vector<const void*>& slots, std::int64_t slot, const void* buffer) {
    if (slot < static_cast<std::int64_t>(slots.size())) slots[static_cast<std::size_t>(slot)] = buffer;
  }

  static void release(ArrowArray* array) {
    *static_cast<int*>(array->private_data) += 1;
    if (array->dictionary != nullptr && array->dictionary->release != nullptr) {
      array->dictionary->release(array->dictionary);
    }
    array->release = nullptr;
  }

  ArrowArray finish(const ArrayFields& d, std::vector<const void*>& slots) {
    for (std::size_t i = 0; i < slots.size() && i < 8; ++i) {
      if ((d.missing >> i) & 1) slots[i] = nullptr;
    }
    ArrowArray out{};
    out.length = d.length;
    out.offset = d.offset;
    out.null_count = d.null_count;
    out.n_buffers = d.n_buffers;
    out.n_children = d.n_children;
    if (!d.buffers_null) {
      auto& block = pointer_blocks_.emplace_back(std::make_unique<const void*[]>(slots.size()));
      std::copy(slots.begin(), slots.end(), block.get());
      out.buffers = block.get();
    }
    out.release = &release;
    out.private_data = releases_.emplace_back(std::make_unique<int>(0)).get();
    return out;
  }

  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<std::unique_ptr<const void*[]>> pointer_blocks_;
  std::vector<std::unique_ptr<ArrowArray>> arrays_;
  std::vector<std::unique_ptr<int>> releases_;
};

inline ArrowSchema schema_of(const char* format, ArrowSchema* dictionary = nullptr) {
  ArrowSchema schema{};
  schema.format = format;
  schema.dictionary = dictionary;
  schema.release = [](ArrowSchema* s) { s->release = nullptr; };
  return schema;
}

}  // namespace corvalen_columns::testing
