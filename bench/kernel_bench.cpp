// Kernel microbenchmarks: time per operation and heap allocations per operation.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "corvalen_kernel/build.hpp"
#include "corvalen_kernel/cedar.hpp"
#include "corvalen_kernel/resource_name.hpp"
#include "corvalen_kernel/uuid.hpp"
#include "corvalen_kernel/uuid7.hpp"
#include "krn_impl.hpp"
#include "uuid_impl.hpp"
#include "kernel_helpers.hpp"

// ---- allocation counting ----
//
// Every path to the heap is replaced: malloc and its relatives for C code, and operator new for
// C++, which goes straight to glibc so that one allocation is never counted twice.

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* __libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void*);

namespace {
// The counter is one for the whole process, so an allocation on any thread raises it. Relaxed
// order is enough because only the total matters and no other data is published through it. It
// starts from a constant, so it is ready even for allocations made while other globals are still
// being constructed.
std::atomic<std::size_t> heap_allocations{0};
// This runs inside malloc itself, so it must never allocate: a call that reached the heap from
// here would come back through malloc without end.
void count() noexcept { heap_allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(std::size_t count_, std::size_t size) {
  // Both factors are handed on unmultiplied, which leaves the overflow check of their product to
  // glibc.
  count();
  return __libc_calloc(count_, size);
}
void* realloc(void* p, std::size_t size) {
  // Each call counts as one allocation, whether the block moves, grows in place or shrinks.
  count();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
// Unlike its neighbours this function reports failure through its return value, so a null block
// has to be turned into an error code here.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  count();
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : ENOMEM;
}
// Releases are not counted. Every replacement above takes its memory from glibc's own allocator,
// so one way of freeing fits all of them.
void free(void* p) { __libc_free(p); }
}

[[gnu::noinline]] void* operator new(std::size_t size) {
  count();
  // A request for zero bytes must still give a non-null pointer, while malloc may answer zero with
  // null, which would be mistaken here for exhausted memory. Hence size 0 asks for 1 byte.
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The count happens in the single-object form, so an array also counts once.
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { __libc_free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { __libc_free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }

namespace {

namespace kernel = corvalen_kernel;

// Runs `operation` in the timing loop and reports the heap allocations it made per call.
template <class Operation>
void run(benchmark::State& state, Operation operation) {
  // The count is read after the benchmark's own set-up, so strings and parsed names prepared by
  // the caller are left out of the figure.
  const std::size_t before = heap_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) operation();
  // The difference is taken before the counter entry is created below, because inserting that
  // entry may allocate and must not be charged to the operation.
  const std::size_t made = heap_allocations.load(std::memory_order_relaxed) - before;
  // kAvgIterations divides the total by the number of iterations: 2,000 allocations over 1,000
  // iterations are reported as 2.
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

// ---- inputs ----

constexpr std::string_view mixed_uuid = "01234567-89aB-CdEf-FeDc-bA9876543210";
// The same sixteen bytes that mixed_uuid spells, so parsing and formatting are timed on one value.
constexpr kernel::Uuid uuid_value{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc,
                                   0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};

// The separators are written even around empty fields. The short name therefore comes to 8 bytes
// of prefix, 1 of service, 3 colons, 1 of type, a slash and 36 of id, which is 50.
std::string krn(std::string_view service, std::string_view region, std::string_view org,
                std::string_view type, std::string_view id) {
  std::string text = "krn:cvl:";
  text.append(service).append(":").append(region).append(":").append(org).append(":");
  text.append(type).append("/").append(id);
  return text;
}

// The shortest valid name (50 bytes), the usual shape with two mixed-case UUIDs (111 bytes) and
// the longest (512 bytes); each "late" variant breaks only the resource id's last digit, so every
// rule before it has to be judged.
const std::string short_name = krn("a", "", "", "b", mixed_uuid);
const std::string typical_name =
    krn("object-store", "eu-west-1", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "bucket", mixed_uuid);
// The lengths add up to the limit exactly: 8 for the prefix, 200 + 100 + 36 + 128 + 36 for the
// fields and 4 separators make 512. Lengthening any field makes the name invalid.
const std::string long_name = krn(std::string(200, 's'), std::string(100, 'r'),
                                  "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", std::string(128, 't'),
                                  mixed_uuid);

// The name is taken by value, so the valid original stays intact. 'g' is the first letter past the
// hex digits, and replacing one character keeps the length unchanged.
std::string failing_late(std::string name) {
  name.back() = 'g';
  return name;
}
// These copy the names above during static initialisation, which follows the order of definition
// within a file, so they must stay below them.
const std::string short_late = failing_late(short_name);
const std::string typical_late = failing_late(typical_name);
const std::string long_late = failing_late(long_name);

// And three that fail before any field is read: the two length rules and the field count.
const std::string empty_text;
const std::string too_long(600, 'k');
// The last colon stands before the resource type, so the cut drops ":bucket/" and the id. That
// leaves 67 of the 111 bytes and four colons instead of five.
const std::string one_colon_short = typical_name.substr(0, typical_name.rfind(':'));

// The index is not checked and its order matters: 0 to 2 are valid, 3 to 5 fail at the last digit,
// 6 to 8 fail early. valid_inputs relies on the valid ones coming first. The strings live as long
// as the program, so callers may keep views of them.
const std::string& krn_input(int which) {
  static const std::string* const inputs[] = {&short_name, &typical_name, &long_name,
                                              &short_late, &typical_late, &long_late,
                                              &empty_text, &too_long,     &one_colon_short};
  return *inputs[which];
}

// ---- UUID text ----

// Each operation is timed in every instruction-set version built, then through the public
// function, which picks one when the kernel is compiled.

template <auto Parse>
void uuid_parse(benchmark::State& state) {
  std::string_view text = mixed_uuid;
  run(state, [&] {
    // The compiler must assume that the view may have changed here, so it can neither compute the
    // parse of a constant in advance nor move it out of the loop.
    benchmark::DoNotOptimize(text);
    auto uuid = Parse(text);
    benchmark::DoNotOptimize(uuid);
  });
}
BENCHMARK(uuid_parse<&kernel::uuid_impl::parse_scalar>)->Name("parse_uuid/scalar");
#if defined(CORVALEN_KERNEL_HAS_SSE2)
BENCHMARK(uuid_parse<&kernel::uuid_impl::parse_sse2>)->Name("parse_uuid/sse2");
#endif
#if defined(CORVALEN_KERNEL_HAS_NEON)
BENCHMARK(uuid_parse<&kernel::uuid_impl::parse_neon>)->Name("parse_uuid/neon");
#endif
BENCHMARK(uuid_parse<&kernel::parse_uuid>)->Name("parse_uuid/public");

template <auto Format>
void uuid_format(benchmark::State& state) {
  kernel::Uuid uuid = uuid_value;
  char out[kernel::uuid_text_size];
  run(state, [&] {
    benchmark::DoNotOptimize(uuid);
    Format(uuid, out);
    benchmark::DoNotOptimize(out);
    // The result is only stored in a buffer, so the compiler is told that memory may be read;
    // otherwise it could drop stores that the next iteration overwrites.
    benchmark::ClobberMemory();
  });
}
BENCHMARK(uuid_format<&kernel::uuid_impl::format_scalar>)->Name("hyphenated/scalar");
#if defined(CORVALEN_KERNEL_HAS_SSE2)
BENCHMARK(uuid_format<&kernel::uuid_impl::format_sse2>)->Name("hyphenated/sse2");
#endif
#if defined(CORVALEN_KERNEL_HAS_NEON)
BENCHMARK(uuid_format<&kernel::uuid_impl::format_neon>)->Name("hyphenated/neon");
#endif

void uuid_hyphenated(benchmark::State& state) {
  kernel::Uuid uuid = uuid_value;
  run(state, [&] {
    benchmark::DoNotOptimize(uuid);
    // The unqualified name is found through the namespace of its argument's type. Unlike the
    // benchmark above, this one returns the text by value.
    auto text = hyphenated(uuid);
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(uuid_hyphenated)->Name("hyphenated/public");

// ---- resource names ----

template <auto Parse>
void krn_parse(benchmark::State& state) {
  std::string_view text = krn_input(static_cast<int>(state.range(0)));
  run(state, [&] {
    benchmark::DoNotOptimize(text);
    auto parsed = Parse(text);
    benchmark::DoNotOptimize(parsed);
  });
}

void krn_inputs(benchmark::internal::Benchmark* bench) {
  bench->ArgName("input");
  // The bound must match the number of entries in krn_input. The index appears in the reported
  // name, so "input:4" is the typical name with a broken last digit.
  for (int i = 0; i < 9; ++i) bench->Arg(i);
}

BENCHMARK(krn_parse<&kernel::krn_impl::scalar::parse>)->Name("parse_krn/scalar")->Apply(krn_inputs);
#if defined(__SSE2__)
BENCHMARK(krn_parse<&kernel::krn_impl::sse2::parse>)->Name("parse_krn/sse2")->Apply(krn_inputs);
#endif
BENCHMARK(krn_parse<&kernel::parse_krn>)->Name("parse_krn/public")->Apply(krn_inputs);

void krn_error_kind(benchmark::State& state) {
  std::string_view text = krn_input(static_cast<int>(state.range(0)));
  run(state, [&] {
    benchmark::DoNotOptimize(text);
    auto kind = kernel::error_kind(text);
    benchmark::DoNotOptimize(kind);
  });
}
BENCHMARK(krn_error_kind)->Name("error_kind")->Apply(krn_inputs);

// Parse and canonical text together, written into the caller's memory, as a column is.
void krn_write_canonical(benchmark::State& state) {
  std::string_view text = krn_input(static_cast<int>(state.range(0)));
  // Canonical text is as long as the name it comes from, so room for the longest valid name is
  // enough for every input that parses.
  char out[kernel::max_krn_size];
  run(state, [&] {
    benchmark::DoNotOptimize(text);
    auto written = kernel::write_canonical(text, out);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(krn_write_canonical)->Name("write_canonical")->Apply(krn_inputs);

// The operations on a parsed name, each timed without the parse.
template <class View>
void on_parsed(benchmark::State& state, View view) {
  // Parsing happens before run starts, so neither its time nor its allocations are reported. The
  // result must outlive the loop, since `name` points into it.
  const auto parsed = kernel::parse_krn(krn_input(static_cast<int>(state.range(0))));
  if (!parsed) {
    // The benchmark is reported as failed rather than timed, and the return is needed because
    // dereferencing a failed parse is undefined.
    state.SkipWithError("input does not parse");
    return;
  }
  const kernel::ResourceName* name = &*parsed;
  run(state, [&] {
    benchmark::DoNotOptimize(name);
    auto result = view(*name);
    benchmark::DoNotOptimize(result);
  });
}

void valid_inputs(benchmark::internal::Benchmark* bench) {
  bench->ArgName("input");
  // Only the first three inputs parse; a higher index would make on_parsed and krn_build report an
  // error.
  for (int i = 0; i < 3; ++i) bench->Arg(i);
}

BENCHMARK_CAPTURE(on_parsed, canonical, [](const kernel::ResourceName& name) {
  return canonical(name);
})->Name("canonical")->Apply(valid_inputs);
BENCHMARK_CAPTURE(on_parsed, org_text, [](const kernel::ResourceName& name) {
  return org_text(name);
})->Name("org_text")->Apply(valid_inputs);
// The five field views together, as the Python functions read them.
BENCHMARK_CAPTURE(on_parsed, views, [](const kernel::ResourceName& name) {
  // Adding the sizes makes one result depend on all five fields. For the typical name it is 12 + 9
  // + 36 + 6 + 36 = 99.
  return name.service().size() + name.region().size() + org_text(name).size() +
         name.resource_type().size() + hyphenated(name.resource_id()).size();
})->Name("views")->Apply(valid_inputs);
BENCHMARK_CAPTURE(on_parsed, cedar_entity, [](const kernel::ResourceName& name) {
  return kernel::cedar_entity(name);
})->Name("cedar_entity")->Apply(valid_inputs);

// The fields of a name, as krn_build receives them.
struct Fields {
  // Owned copies, so build receives five separate strings, not slices of one name.
  std::string service, region, org, resource_type, resource_id;
};

void krn_build(benchmark::State& state) {
  const auto parsed = kernel::parse_krn(krn_input(static_cast<int>(state.range(0))));
  if (!parsed) {
    state.SkipWithError("input does not parse");
    return;
  }
  // The resource id keeps the mixed case of the input, as a caller's field would.
  const Fields fields{std::string(parsed->service()), std::string(parsed->region()),
                      std::string(org_text(*parsed).view()), std::string(parsed->resource_type()),
                      std::string(mixed_uuid)};
  run(state, [&] {
    const Fields* f = &fields;
    // Hiding the pointer makes the compiler treat the fields as unknown in each iteration, so
    // nothing about their lengths or contents is folded into the build.
    benchmark::DoNotOptimize(f);
    auto built = kernel::build(f->service, f->region, f->org, f->resource_type, f->resource_id);
    benchmark::DoNotOptimize(built);
  });
}
BENCHMARK(krn_build)->Name("build")->Apply(valid_inputs);

// ---- UUIDv7 ----

void mint(benchmark::State& state) {
  double unix_ms = 1700000000000.0;
  std::string_view rand_hex = "0123456789abcdef0123";
  run(state, [&] {
    benchmark::DoNotOptimize(unix_ms);
    benchmark::DoNotOptimize(rand_hex);
    auto uuid = kernel::mint_uuid7(unix_ms, rand_hex);
    benchmark::DoNotOptimize(uuid);
  });
}
BENCHMARK(mint)->Name("mint_uuid7");

void mint_and_format(benchmark::State& state) {
  double unix_ms = 1700000000000.0;
  std::string_view rand_hex = "0123456789abcdef0123";
  run(state, [&] {
    benchmark::DoNotOptimize(unix_ms);
    benchmark::DoNotOptimize(rand_hex);
    auto uuid = kernel::mint_uuid7(unix_ms, rand_hex);
    // The result is dereferenced without a test, so the two inputs above must remain ones that
    // mint_uuid7 accepts. The UUID is not passed through DoNotOptimize in between, which leaves
    // the compiler free to join the two steps as it could for a real caller.
    auto text = hyphenated(*uuid);
    benchmark::DoNotOptimize(text);
  });
}
BENCHMARK(mint_and_format)->Name("mint_uuid7+hyphenated");

}  // namespace

// This defines main, so it has to stand outside the unnamed namespace. The benchmarks have
// registered themselves during static initialisation by the time it runs.
BENCHMARK_MAIN();
