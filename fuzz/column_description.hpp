// The Arrow columns a column_import input describes, and how the input's bytes decode into them.
//
// An input is read front to back, one byte at a time, and past its end every byte is 0; so any
// input decodes, and a short one describes short, valid arrays. Most values take one byte, whose
// top range (0xf0 and up, usually) picks a value from a table of awkward ones: negative numbers,
// the edges of every overflow check, raw bits taken from the input.
//
//   column   := type flags [number-chunks] text-chunk... [number-chunk...]
//   type     := 0..2 utf8, large_utf8, utf8_view; 3..26 dictionary, values layout (t-3) % 3, index
//               type (t-3) / 3 in the order int8 uint8 int16 uint16 int32 uint32 int64 uint64;
//               27 binary and 28 dictionary<int32, binary> (both the wrong type); taken mod 29
//   flags    := bit 0 unused; bits 1-2 text chunks - 1; bit 3 a number column follows;
//               bits 4-6 its kind, mod 5 (see NumberKind)
//   number-chunks := (byte & 3) + 1, when a number column follows
//   text-chunk := text-array, or for a dictionary: index-header text-array index-elements
//   array header := length:count offset:count null-count faults [variadic] [n_buffers]
//                   [n_children:count] [missing]
//     faults: bit 0 n_buffers given, bit 1 n_children given, bit 2 the buffers pointer is null,
//             bit 3 missing given (bit i: buffer i is null), bit 4 every buffer misaligned by one
//             byte, bit 5 the dictionary is missing (indices only)
//     variadic: utf8_view only, the number of variadic buffers, mod 5
//   then the bitmap, ceil((offset + length) / 8) bytes, and the layout's elements (below).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "arrow_producer.hpp"
#include "corvalen_columns/chunks.hpp"

namespace column_fuzz {

using corvalen_columns::TextLayout;
using corvalen_columns::testing::ArrayFields;
using corvalen_columns::testing::IndexArrayDescription;
using corvalen_columns::testing::NumberArrayDescription;
using corvalen_columns::testing::TextArrayDescription;
using corvalen_columns::testing::View;

// An array is generated only up to this many rows (offset + length), and a data or variadic
// buffer only up to this many bytes, so that one input stays quick. A well-formed array past
// either is skipped; a malformed one is still handed over, its buffers cut short, since the
// import must refuse it before reading them.
inline constexpr std::int64_t most_rows = 1 << 13;
inline constexpr std::int64_t most_bytes = 1 << 20;

inline constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// Sums that may pass int64's range wrap, as a producer's arithmetic would.
inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Row and data bytes past the input's end: a valid name, so that rows the fuzzer did not write
// still reach the kernel's later rules.
inline constexpr std::string_view filler =
    "krn:cvl:iam:eu:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:project/01234567-89ab-cdef-fedc-ba9876543210";

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t raw(std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }
  std::int32_t raw32() { return static_cast<std::int32_t>(raw(4)); }
  std::int64_t raw64() { return static_cast<std::int64_t>(raw(8)); }
  // `size` bytes: the input's next ones, then the filler.
  std::string text(std::size_t size) {
    const std::size_t taken = std::min(size, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), taken);
    at_ += taken;
    out.reserve(size);
    while (out.size() < size) out.append(filler.substr(0, size - out.size()));
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A length, offset or count: 0..223 in one byte, up to 4095 in two, or an awkward value.
inline std::int64_t decode_count(Input& in) {
  const std::uint8_t b = in.byte();
  if (b < 0xe0) return b;
  if (b < 0xf0) return std::int64_t{b - 0xe0} << 8 | in.byte();
  switch (b - 0xf0) {
    case 0: return -1;
    case 1: return int64_min;
    case 2: return int64_max;
    case 3: return int64_max / 4 - 1;  // the largest offset + length of a utf8 array
    case 4: return int64_max / 4;
    case 5: return int64_max / 8 - 1;
    case 6: return int64_max / 8;
    case 7: return int64_max / 16 - 1;
    case 8: return int64_max / 16;
    case 9: return int64_max / 2 - 1;
    case 10: return int64_max / 2;
    case 11: return std::int64_t{1} << 31;
    case 12: return std::int64_t{1} << 32;
    case 13: return in.raw64();
    case 14: return std::int64_t{1} << 62;
    default: return -1 - std::int64_t{in.byte()};
  }
}

inline std::int64_t decode_null_count(Input& in, std::int64_t length) {
  const std::uint8_t b = in.byte();
  if (b < 0x40) return 0;
  if (b < 0x80) return -1;
  if (b < 0xf0) return length > 0 ? 1 + (b % length) : 0;
  switch (b) {
    case 0xf0: return wrap_add(length, 1);
    case 0xf1: return -2;
    case 0xf2: return int64_min;
    case 0xf3: return int64_max;
    default: return decode_count(in);
  }
}

// One chunk of the text column: its texts, or indices into a dictionary of texts.
struct TextChunkDescription {
  TextArrayDescription texts;  // the rows, or the dictionary's values
  bool dictionary_encoded = false;
  IndexArrayDescription indices;

  [[nodiscard]] std::int64_t length() const { return dictionary_encoded ? indices.length : texts.length; }
};

// How the number column is asked for, as the module's int64 and timestamp parameters do.
enum class NumberKind : std::uint8_t {
  Int64,              // int64 read as int64
  Int64AsDouble,      // int64 read as a double, float64 allowed
  Float64,            // float64 read as a double
  Float64NotAllowed,  // float64 where only int64 is: the wrong type
  DictionaryInt64,    // dictionary-encoded int64: the wrong type
};

struct ColumnDescription {
  bool text_wrong_type = false;
  bool dictionary_encoded = false;
  TextLayout layout = TextLayout::Utf8;
  char index_format = 'i';
  std::uint8_t index_width = 4;
  bool index_signed = true;
  std::vector<TextChunkDescription> text_chunks;
  bool has_numbers = false;
  NumberKind number_kind = NumberKind::Int64;
  std::vector<NumberArrayDescription> number_chunks;
};

namespace detail {

inline std::int64_t position_width(TextLayout layout) {
  return layout == TextLayout::Utf8 ? 4 : layout == TextLayout::LargeUtf8 ? 8 : 16;
}

// The header of any array; `buffers` is what its layout needs, `view` reads the variadic count.
inline void decode_header(Input& in, ArrayFields& a, std::int64_t buffers, bool view,
                          bool indices, bool& dictionary_missing) {
  a.length = decode_count(in);
  a.offset = decode_count(in);
  a.null_count = decode_null_count(in, a.length);
  const std::uint8_t faults = in.byte();
  a.n_buffers = buffers;
  if (view) a.n_buffers = 3 + in.byte() % 5;
  if (faults & 1) a.n_buffers = std::int64_t{in.byte() % 9} - 1;
  if (faults & 2) a.n_children = decode_count(in);
  a.buffers_null = (faults & 4) != 0;
  if (faults & 8) a.missing = in.byte();
  a.misaligned = (faults & 16) != 0;
  if (indices) dictionary_missing = (faults & 32) != 0;
  a.complete = a.length >= 0 && a.offset >= 0 && a.offset <= most_rows &&
               a.length <= most_rows - a.offset;
  const auto rows = static_cast<std::size_t>(a.slots());
  a.bitmap.resize((rows + 7) / 8);
  for (auto& b : a.bitmap) b = in.byte();
}

// The next offset after `previous`: mostly a short step forward, sometimes an awkward value.
inline std::int64_t decode_offset(Input& in, std::int64_t previous, bool large) {
  const std::uint8_t b = in.byte();
  if (b < 0xc0) return wrap_add(previous, b % 32);
  if (b < 0xf0) return wrap_add(previous, 32 + (b - 0xc0) * 16);
  switch (b - 0xf0) {
    case 0: return wrap_add(previous, -1);
    case 1: return wrap_add(previous, -1 - std::int64_t{in.byte()});
    case 2: return -1;
    case 3: return int32_min;
    case 4: return int32_max;
    case 5: return int64_max;
    case 6: return int64_min;
    case 7: return large ? in.raw64() : in.raw32();
    case 8: return 0;
    case 9: return wrap_add(previous, static_cast<std::int64_t>(in.raw(2)) << 4);
    default: return previous;
  }
}

inline void decode_offsets(Input& in, TextArrayDescription& a) {
  const bool large = a.layout == TextLayout::LargeUtf8;
  const auto count = static_cast<std::size_t>(a.slots()) + 1;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t next = decode_offset(in, previous, large);
    if (!large) next = static_cast<std::int32_t>(next);
    a.offsets.push_back(next);
    previous = next;
  }
  // The data reaches the largest offset in use, and no further.
  std::int64_t end = 0;
  if (a.complete) {
    for (std::int64_t at = a.offset; at <= a.offset + a.length; ++at) {
      end = std::max(end, a.offsets[static_cast<std::size_t>(at)]);
    }
  }
  if (end > most_bytes) {
    a.oversized = true;
    end = most_bytes;
  }
  a.data = in.text(static_cast<std::size_t>(end));
}

inline View decode_view(Input& in, std::int64_t buffers) {
  View v;
  v.inline_bytes.fill('\xab');  // padding and prefixes are never read as text
  const std::uint8_t c = in.byte();
  if (c < 0x80) {
    v.size = c % 13;
    const std::string text = in.text(static_cast<std::size_t>(v.size));
    std::memcpy(v.inline_bytes.data(), text.data(), text.size());
    return v;
  }
  auto start = [&in] {
    const std::uint8_t b = in.byte();
    return b < 0x80 ? std::int32_t{b} : ((b & 0x7f) << 8 | in.byte());
  };
  if (c < 0xf0) {
    v.size = 13 + in.byte();
    v.buffer = c < 0xe0 ? (c & 3) : (c & 15);
    v.start = start();
    return v;
  }
  v.size = 13 + in.byte();
  v.start = start();
  switch (c - 0xf0) {
    case 0: v.size = -1 - in.byte(); break;
    case 1: v.size = int32_min; break;
    case 2: v.size = in.raw32(); break;
    case 3: v.buffer = -1; break;
    case 4: v.buffer = in.raw32(); break;
    case 5: v.buffer = static_cast<std::int32_t>(buffers); break;
    case 6: v.start = -1; break;
    case 7: v.start = in.raw32(); break;
    case 8: v.size = int32_max; v.start = int32_max; break;
    case 9: v.size = int32_max; v.start = 0; break;
    case 10: v.size = 40; v.start = 1 << 30; break;
    default:
      v.size = in.raw32();
      v.buffer = in.raw32();
      v.start = in.raw32();
      break;
  }
  return v;
}

inline void decode_views(Input& in, TextArrayDescription& a) {
  const std::int64_t count = a.variadic_count();
  const auto rows = static_cast<std::size_t>(a.slots());
  for (std::size_t i = 0; i < rows; ++i) a.views.push_back(decode_view(in, count));
  // Each buffer's stated size: by default exactly the furthest end a valid view in use reaches.
  std::vector<std::int64_t> reach(static_cast<std::size_t>(count), 0);
  for (std::int64_t row = 0; a.complete && row < a.length; ++row) {
    const View& v = a.views[static_cast<std::size_t>(a.offset + row)];
    if (!a.valid(row) || v.size <= 12 || v.buffer < 0 || v.buffer >= count || v.start < 0) continue;
    auto& end = reach[static_cast<std::size_t>(v.buffer)];
    end = std::max(end, std::int64_t{v.start} + v.size);
  }
  for (std::int64_t buffer = 0; buffer < count; ++buffer) {
    const std::int64_t auto_size = reach[static_cast<std::size_t>(buffer)];
    const std::uint8_t b = in.byte();
    std::int64_t size = auto_size + b % 4;
    if (b >= 0xc0 && b < 0xf0) size = auto_size - 1 - (b & 15);
    switch (b) {
      case 0xf0: size = -1; break;
      case 0xf1: size = int64_min; break;
      case 0xf2: size = 0; break;
      case 0xf3: size = int64_max; break;
      case 0xf4: size = in.raw64(); break;
      case 0xf5: size = in.byte(); break;
      default: break;
    }
    a.variadic_sizes.push_back(size);
  }
  for (const std::int64_t size : a.variadic_sizes) {
    std::int64_t allocated = std::max<std::int64_t>(size, 0);
    if (allocated > most_bytes) {
      a.oversized = true;
      allocated = most_bytes;
    }
    a.variadic.push_back(in.text(static_cast<std::size_t>(allocated)));
  }
}

}  // namespace detail

inline TextArrayDescription decode_text_array(Input& in, TextLayout layout) {
  TextArrayDescription a;
  a.layout = layout;
  bool unused = false;
  detail::decode_header(in, a, 3, layout == TextLayout::Utf8View, false, unused);
  if (layout == TextLayout::Utf8View) {
    detail::decode_views(in, a);
  } else {
    detail::decode_offsets(in, a);
  }
  return a;
}

// The index elements, read once the dictionary's length is known, so that most land inside it.
inline void decode_indices(Input& in, IndexArrayDescription& a, std::int64_t dictionary_length) {
  const auto rows = static_cast<std::size_t>(a.slots());
  const int bits = 8 * a.width;
  const std::uint64_t mask = a.width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::int64_t size = std::max<std::int64_t>(dictionary_length, 1);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint8_t b = in.byte();
    std::uint64_t value = 0;
    if (b < 0xc0) {
      value = static_cast<std::uint64_t>(b % size);
    } else if (b < 0xf0) {
      value = static_cast<std::uint64_t>(((b & 0x3f) << 8 | in.byte()) % size);
    } else {
      switch (b) {
        case 0xf0: value = static_cast<std::uint64_t>(dictionary_length); break;
        case 0xf1: value = ~std::uint64_t{0}; break;
        case 0xf2: value = std::uint64_t{1} << (bits - 1); break;  // the signed minimum
        case 0xf3: value = (std::uint64_t{1} << (bits - 1)) - 1;   // the signed maximum
        case 0xf4: value = in.raw(a.width); break;
        case 0xf5: value = 128 + std::uint64_t{in.byte()}; break;
        default: value = b - 0xf6u; break;
      }
    }
    a.bits.push_back(value & mask);
  }
}

inline NumberArrayDescription decode_number_array(Input& in) {
  NumberArrayDescription a;
  bool unused = false;
  detail::decode_header(in, a, 2, false, false, unused);
  const auto rows = static_cast<std::size_t>(a.slots());
  for (std::size_t i = 0; i < rows; ++i) a.bits.push_back(in.raw(8));
  return a;
}

inline ColumnDescription decode_column(Input& in) {
  ColumnDescription column;
  constexpr char index_formats[] = "cCsSiIlL";
  const int type = in.byte() % 29;
  const std::uint8_t flags = in.byte();
  const int text_chunks = ((flags >> 1) & 3) + 1;
  column.has_numbers = (flags & 8) != 0;
  column.number_kind = static_cast<NumberKind>(((flags >> 4) & 7) % 5);
  const int number_chunks = column.has_numbers ? (in.byte() & 3) + 1 : 0;
  if (type < 3) {
    column.layout = static_cast<TextLayout>(type);
  } else if (type < 27) {
    column.dictionary_encoded = true;
    column.layout = static_cast<TextLayout>((type - 3) % 3);
    const int index = (type - 3) / 3;
    column.index_format = index_formats[index];
    column.index_width = static_cast<std::uint8_t>(1 << (index / 2));
    column.index_signed = index % 2 == 0;
  } else {
    // Binary values, read as utf8 would be, under a type the import must turn away.
    column.text_wrong_type = true;
    column.dictionary_encoded = type == 28;
  }
  for (int i = 0; i < text_chunks; ++i) {
    TextChunkDescription chunk;
    chunk.dictionary_encoded = column.dictionary_encoded;
    if (!chunk.dictionary_encoded) {
      chunk.texts = decode_text_array(in, column.layout);
    } else {
      IndexArrayDescription& indices = chunk.indices;
      indices.width = column.index_width;
      indices.is_signed = column.index_signed;
      detail::decode_header(in, indices, 2, false, true, indices.dictionary_missing);
      if (!indices.dictionary_missing) chunk.texts = decode_text_array(in, column.layout);
      const bool sized = !indices.dictionary_missing && chunk.texts.complete;
      decode_indices(in, indices, sized ? chunk.texts.length : 0);
    }
    column.text_chunks.push_back(std::move(chunk));
  }
  for (int i = 0; i < number_chunks; ++i) column.number_chunks.push_back(decode_number_array(in));
  return column;
}

}  // namespace column_fuzz
