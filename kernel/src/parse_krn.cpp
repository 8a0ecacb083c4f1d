// The KRN parser's entry points and the record it builds.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "corvalen_kernel/resource_name.hpp"
#include "lower_uuid_text.hpp"

namespace corvalen_kernel {

ResourceName::ResourceName(Key, std::string_view text, std::size_t service_end,
                           std::size_t region_end, std::size_t org_end, std::size_t type_end) noexcept {
  set_layout(service_end, region_end, org_end, type_end);
  write_canonical_text(text, region_end, org_end, type_end, text_.extend(text.size()));
}

// The record holds only valid UUID texts, so decoding them cannot fail.
std::optional<Uuid> ResourceName::org() const noexcept {
  const std::string_view text = org_view();
  if (text.empty()) return std::nullopt;
  return *parse_uuid(text);
}

Uuid ResourceName::resource_id() const noexcept { return *parse_uuid(resource_id_text()); }

namespace {

using Parser = std::expected<ResourceName, KrnError> (*)(std::string_view) noexcept;

std::expected<ResourceName, KrnError> choose_and_parse(std::string_view text) noexcept;

// The parser for this CPU, chosen at the first call; until then, the function that chooses it.
// Every thread that races to choose stores the same answer.
std::atomic<Parser> chosen_parser{&choose_and_parse};

std::expected<ResourceName, KrnError> choose_and_parse(std::string_view text) noexcept {
  // The AVX2 pass runs fewer instructions than the SSE2 one, yet inside a real interpreter it
  // made calls 60 to 130 ns slower: run in the same thread as glibc's AVX-512 string functions,
  // which glibc picks on CPUs that have them, its 256-bit code pays a cost that the SSE2 code does
  // not (docs/performance.md). Without that cost it is no faster there. So x86-64 runs the SSE2
  // parser on every CPU; the AVX2 one stays built and is held to the scalar reference by the tests
  // and the fuzzer.
#if defined(__SSE2__)
  const Parser parser = &krn_impl::parse_sse2;
#else
  const Parser parser = &krn_impl::parse_scalar;
#endif
  chosen_parser.store(parser, std::memory_order_relaxed);
  return parser(text);
}

}  // namespace

bool cpu_has_avx2() noexcept {
#if defined(CORVALEN_KERNEL_HAS_AVX2)
  // The compiler's runtime asks CPUID and, through XGETBV, whether the system saves the YMM
  // registers; it must be initialised first when asked this early in a program's life.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

std::expected<ResourceName, KrnError> parse_krn(std::string_view text) noexcept {
  return chosen_parser.load(std::memory_order_relaxed)(text);
}

std::string_view krn_impl::chosen_path() noexcept {
  (void)parse_krn({});  // makes the choice if no call has yet
  const Parser parser = chosen_parser.load(std::memory_order_relaxed);
#if defined(CORVALEN_KERNEL_HAS_AVX2)
  if (parser == &krn_impl::parse_avx2) return "avx2";
#endif
#if defined(__SSE2__)
  if (parser == &krn_impl::parse_sse2) return "sse2";
#endif
  return parser == &krn_impl::parse_scalar ? "scalar" : "unknown";
}

std::expected<void, KrnError> krn_impl::parse_in_place(ResourceName& record) noexcept {
#if defined(__SSE2__)
  // The parser chosen on every x86-64 CPU, on the record's own bytes.
  return parse_in_place_sse2(record);
#else
  auto parsed = parse_krn(record.canonical_view());
  if (!parsed) return std::unexpected(parsed.error());
  record = *parsed;
  return {};
#endif
}

std::expected<void, KrnError> write_canonical(std::string_view text, char* out) noexcept {
#if defined(__SSE2__)
  // The parser chosen on every x86-64 CPU, without the record.
  return krn_impl::write_canonical_sse2(text, out);
#else
  const auto name = parse_krn(text);
  if (!name) return std::unexpected(name.error());
  const std::string_view canonical = name->canonical_view();
  std::memcpy(out, canonical.data(), canonical.size());
  return {};
#endif
}

std::string_view error_kind(std::string_view text) noexcept {
  const auto parsed = parse_krn(text);
  return parsed ? std::string_view{} : parsed.error().kind();
}

}  // namespace corvalen_kernel
