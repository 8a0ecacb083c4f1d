// Copying one row's text into a result.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace corvalen_columns {

namespace detail {
template <std::size_t Size>
inline void move_bytes(char* to, const char* from) noexcept {
  char bytes[Size];
  std::memcpy(bytes, from, Size);
  std::memcpy(to, bytes, Size);
}
}  // namespace detail

// memcpy, out of line: inlined into copy_text, it makes GCC warn of reads past a short source
// that the size never reaches.
void copy_long_text(char* to, const char* from, std::size_t size) noexcept;

// Copies `size` bytes from `from` to `to`, which do not overlap, as memcpy does. A row's text is
// mostly short (a field of a name, a token, a number), and a call to memcpy for each one costs
// more than its bytes: up to 32 bytes the text is copied by two moves of one fixed size that
// overlap in the middle, so no byte outside the `size` is read or written. Over a dictionary of
// a thousand names repeated a thousand times, on one thread, krn_service took 2.6 ms against
// 3.6-3.8 and krn_error_kind 2.2 against 2.4. Longer texts gained nothing (up to 64 bytes in the
// same way), so they go to memcpy.
inline void copy_text(char* to, const char* from, std::size_t size) noexcept {
  if (size > 32) {
    copy_long_text(to, from, size);
  } else if (size >= 16) {
    detail::move_bytes<16>(to, from);
    detail::move_bytes<16>(to + size - 16, from + size - 16);
  } else if (size >= 8) {
    detail::move_bytes<8>(to, from);
    detail::move_bytes<8>(to + size - 8, from + size - 8);
  } else if (size >= 4) {
    detail::move_bytes<4>(to, from);
    detail::move_bytes<4>(to + size - 4, from + size - 4);
  } else if (size > 0) {
    // 1 to 3 bytes: the first, the middle and the last.
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// The append of every sink of rows' texts: room from the sink's room_for, the bytes copied in
// with copy_text, then kept with its append_written.
template <class Sink>
class AppendsText {
 public:
  void append(std::string_view text) {
    Sink& sink = static_cast<Sink&>(*this);
    char* const at = sink.room_for(text.size());
    copy_text(at, text.data(), text.size());
    sink.append_written(text.size());
  }
};

}  // namespace corvalen_columns
