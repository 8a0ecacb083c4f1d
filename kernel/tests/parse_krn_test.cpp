// The KRN grammar: which rule each text breaks, in the rules' order, and the record of a valid one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvalen_kernel/resource_name.hpp"
#include "krn_paths.hpp"
#include "krn_samples.hpp"

namespace corvalen_kernel {
namespace {

using namespace samples;
using namespace std::string_literals;
using testing_paths::parse_every_way;

// Checks the parser against a table of texts, each with the token of the rule it breaks, then
// against generated texts that empty, shift or corrupt pieces of a name. Except in
// RecordOutlivesItsInput, parsing goes through parse_every_way, which compares the compiled
// parsers and returns the scalar outcome for the test to hold against the expected token or
// fields. For the random texts, agreement is all that is asked. The last test ties the error
// numbers to their tokens.
struct KindCase {
  std::string name;
  // A std::string keeps its size apart from its bytes, so a row can carry a NUL, such as "i\0am"s
  // with four bytes.
  std::string text;
  std::string_view token;  // "" for a valid KRN
};

// The other pieces stay valid, so a broken rule can only come from the argument. An argument with
// a colon in it breaks the field count instead: "i:am" gives six colons where a name has five.
std::string with_service(std::string_view service) { return krn(service, "eu", u, "project", w); }
std::string with_region(std::string_view region) { return krn("iam", region, u, "project", w); }
std::string with_org(std::string_view org) { return krn("iam", "eu", org, "project", w); }
// Takes type, slash and id as one argument, since krn() would add a slash of its own; rows can
// thus have no slash, two slashes or an empty path.
std::string with_path(std::string_view path) {
  return "krn:cvl:iam:eu:"s + std::string(u) + ":" + std::string(path);
}

// 8 + 200 + 1 + 100 + 1 + 36 + 1 + 128 + 1 + 36 bytes: the longest shape the grammar allows.
std::string longest(std::size_t service_size = 200) {
  // Only the service length varies: 200 gives 512 bytes, the limit, and 201 gives 513 with each
  // piece still well formed, so length is the one rule it breaks.
  return krn(std::string(service_size, 's'), std::string(100, 'r'), u, std::string(128, 't'), w);
}

// Rows that break two rules fix the order of the checks, as the token must be that of the rule
// that comes first. Service "Iam" with region "EU" reports bad-service, for instance. Moving a
// check in the parser shows up in these rows.
std::vector<KindCase> kind_cases() {
  // Rows below cut this name at fixed offsets: substr(3) drops "krn", substr(7) drops "krn:cvl"
  // and substr(11) drops "krn:cvl:iam", each leaving the colon that follows. They rely on
  // typical() having a three-letter service.
  const std::string good = typical();
  return {
      // valid names
      {"typical", good, ""},
      {"lower case uuids", krn("iam", "eu-west-1", u, "project", w), ""},
      {"upper case uuids", krn("iam", "eu-west-1", u_upper, "project", w_upper), ""},
      {"shortest", "krn:cvl:a:::b/"s + std::string(u), ""},
      {"no region", krn("iam", "", u, "project", w), ""},
      {"no org", krn("iam", "eu", "", "project", w), ""},
      {"nil org and id", krn("iam", "eu", nil, "project", nil), ""},
      {"longest", longest(), ""},
      {"service i-am", with_service("i-am"), ""},
      {"service iam1", with_service("iam1"), ""},
      {"service i-a1", with_service("i-a1"), ""},
      {"region 1eu", with_region("1eu"), ""},
      {"region 1-2", with_region("1-2"), ""},
      {"region 0", with_region("0"), ""},
      {"type my-project", with_path("my-project/"s + std::string(w)), ""},

      // length comes before everything
      {"empty text", "", "empty"},
      {"one byte over", longest(201), "too-long"},
      {"257 two-byte characters", [] {
         // The limit counts bytes, not characters: 257 characters of two bytes make 514 bytes,
         // over 512.
         std::string s;
         for (int i = 0; i < 257; ++i) s += "\xc3\xa9";
         return s;
       }(), "too-long"},
      {"600 bytes, wrong scheme", "KRN:" + std::string(596, 'x'), "too-long"},
      {"513 colons", std::string(513, ':'), "too-long"},
      {"512 colons", std::string(512, ':'), "wrong-field-count"},

      // field count comes before scheme and partition
      {"krn alone", "krn", "wrong-field-count"},
      {"four colons", "krn:cvl:iam:eu:project/"s + std::string(w), "wrong-field-count"},
      {"colon in front", ":" + good, "wrong-field-count"},
      {"colon at end", good + ":", "wrong-field-count"},
      {"colon in service", with_service("i:am"), "wrong-field-count"},
      {"colon in region", with_region("e:u"), "wrong-field-count"},
      {"colon in org", with_org("0123:567-89ab-cdef-fedc-ba9876543210"), "wrong-field-count"},
      {"colon in type", with_path("pro:ject/"s + std::string(w)), "wrong-field-count"},
      {"colon in id", with_path("project/a0b1c2d3:e4f5-4a6b-8c7d-9e0f1a2b3c4d"),
       "wrong-field-count"},
      {"seven pieces, bad scheme", "x:y:z:w:v:u:t", "wrong-field-count"},
      {"upper scheme, extra colon", "KRN" + good.substr(3) + ":", "wrong-field-count"},

      // scheme and partition
      {"six wrong pieces", "x:y:z:w:v:u", "bad-scheme"},
      {"only colons", ":::::", "bad-scheme"},
      {"upper scheme", "KRN" + good.substr(3), "bad-scheme"},
      {"space before scheme", " " + good, "bad-scheme"},
      {"scheme too short", "kr" + good.substr(3), "bad-scheme"},
      {"scheme too long", "krnn" + good.substr(3), "bad-scheme"},
      {"empty scheme", good.substr(3), "bad-scheme"},
      {"upper scheme and service", "KRN:cvl:IAM" + good.substr(11), "bad-scheme"},
      {"upper partition", "krn:CVL" + good.substr(7), "bad-partition"},
      {"empty partition", "krn:" + good.substr(7), "bad-partition"},
      {"bad partition and service", "krn:cv:IAM" + good.substr(11), "bad-partition"},

      // service
      {"service Iam", with_service("Iam"), "bad-service"},
      {"service 1am", with_service("1am"), "bad-service"},
      {"service iam-", with_service("iam-"), "bad-service"},
      {"service -iam", with_service("-iam"), "bad-service"},
      {"service i--am", with_service("i--am"), "bad-service"},
      {"service i-1a", with_service("i-1a"), "bad-service"},
      {"service i_am", with_service("i_am"), "bad-service"},
      {"service with accent", with_service("i\xc3\xa9m"), "bad-service"},
      {"service with NUL", with_service("i\0am"s), "bad-service"},
      {"service with slash", with_service("i/am"), "bad-service"},
      {"empty service", with_service(""), "bad-service"},
      {"bad service and region", krn("Iam", "EU", u, "project", w), "bad-service"},

      // region
      {"region EU", with_region("EU"), "bad-region"},
      {"region -eu", with_region("-eu"), "bad-region"},
      {"region eu-", with_region("eu-"), "bad-region"},
      {"region eu--west", with_region("eu--west"), "bad-region"},
      {"region eu_west", with_region("eu_west"), "bad-region"},
      {"region -", with_region("-"), "bad-region"},
      {"region with NUL", with_region("eu\0"s), "bad-region"},
      {"region with slash", with_region("eu/1"), "bad-region"},
      {"bad region and org", krn("iam", "EU", "abc", "project", w), "bad-region"},

      // org
      {"org of 32 digits", with_org("0123456789abcdeffedcba9876543210"), "bad-org"},
      {"org in braces", with_org("{"s + std::string(u) + "}"), "bad-org"},
      {"org abc", with_org("abc"), "bad-org"},
      {"org with plus for hyphen", with_org("01234567+89ab-cdef-fedc-ba9876543210"), "bad-org"},
      {"org with g", with_org("01234567-89ab-cdef-fedc-ba987654321g"), "bad-org"},
      {"org with slash", with_org("01234567-89ab-cdef-fedc-ba987654321/"), "bad-org"},
      {"org one byte long", with_org(std::string(u) + "0"), "bad-org"},
      {"bad org and two slashes", krn("iam", "eu", "abc", "project/x", w), "bad-org"},

      // resource path
      {"path without slash", with_path("project"), "bad-resource-path"},
      {"id glued to type", with_path("project"s + std::string(w)), "bad-resource-path"},
      {"two slashes", with_path("project/x/"s + std::string(w)), "bad-resource-path"},
      {"slash after id", with_path("project/"s + std::string(w) + "/"), "bad-resource-path"},
      {"empty path", with_path(""), "bad-resource-path"},
      {"two slashes, bad type", with_path("P//"s + std::string(w)), "bad-resource-path"},

      // resource type, then resource id
      {"path starts with slash", with_path("/"s + std::string(w)), "bad-resource-type"},
      {"type Project", with_path("Project/"s + std::string(w)), "bad-resource-type"},
      {"type project-", with_path("project-/"s + std::string(w)), "bad-resource-type"},
      {"type 1project", with_path("1project/"s + std::string(w)), "bad-resource-type"},
      {"type with NUL", with_path("pro\0ject/"s + std::string(w)), "bad-resource-type"},
      {"bad type and id", with_path("Project/x"), "bad-resource-type"},
      {"only a slash", with_path("/"), "bad-resource-type"},
      {"nothing after slash", with_path("project/"), "bad-resource-id"},
      {"id of 32 digits", with_path("project/a0b1c2d3e4f54a6b8c7d9e0f1a2b3c4d"), "bad-resource-id"},
      {"id in braces", with_path("project/{"s + std::string(w) + "}"), "bad-resource-id"},
      {"id and a space", with_path("project/"s + std::string(w) + " "), "bad-resource-id"},
      {"id with NUL", with_path("project/a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4\0"s),
       "bad-resource-id"},
      {"id with hyphen moved", with_path("project/a0b1c2d-3e4f5-4a6b-8c7d-9e0f1a2b3c4d"),
       "bad-resource-id"},
  };
}

TEST(ParseKrn, ReportsTheFirstBrokenRule) {
  for (const auto& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_every_way(c.text);
    if (c.token.empty()) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error().kind();
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind(), c.token);
    }
    EXPECT_EQ(error_kind(c.text), c.token);
  }
}

// The table relies on these sizes: "longest" must sit on the limit and "one byte over" just past
// it. The shortest name is 14 bytes up to and including the slash, plus a 36-byte UUID.
TEST(ParseKrn, LengthsAtTheLimits) {
  EXPECT_EQ(longest().size(), 512u);
  EXPECT_EQ(longest(201).size(), 513u);
  EXPECT_EQ(("krn:cvl:a:::b/"s + std::string(u)).size(), 50u);
}

TEST(ParseKrn, EveryPieceEmptyInTurn) {
  // Pieces 1 to 6 of a valid name, and the two parts of its path, emptied one at a time.
  const std::string_view pieces[] = {"krn", "cvl", "iam", "eu", u, "project", w};
  // Region and org may be empty, so entries 3 and 4 expect no error.
  const std::string_view tokens[] = {"bad-scheme", "bad-partition", "bad-service", "",
                                     "",           "bad-resource-type", "bad-resource-id"};
  for (std::size_t empty = 0; empty < std::size(pieces); ++empty) {
    std::string text;
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
      if (i != empty) text += pieces[i];
      // The separators stay when their piece is dropped, so the text keeps five colons and one
      // slash and the field count holds. Without the service it starts "krn:cvl::eu:" and must
      // give bad-service.
      if (i + 1 < std::size(pieces)) text += i == 5 ? "/" : ":";
    }
    SCOPED_TRACE(text);
    const auto parsed = parse_every_way(text);
    EXPECT_EQ(parsed ? std::string_view{} : parsed.error().kind(), tokens[empty]);
  }
}

TEST(ParseKrn, RecordHoldsExactPiecesAndBothUuids) {
  // parse_every_way parses a temporary copy that is freed when it returns, so the reads below also
  // need the record to hold its own bytes.
  const auto full =
      parse_every_way(krn("object-store", "eu-west-1", w_upper, "s3-bucket", u_mixed));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->service(), "object-store");
  EXPECT_EQ(full->region(), "eu-west-1");
  EXPECT_EQ(full->resource_type(), "s3-bucket");
  EXPECT_EQ(full->org(), w_value);
  EXPECT_EQ(full->resource_id(), u_value);

  // The three colons after "a" enclose an empty region and an empty org. The region comes back as
  // empty text, while the org has no value at all.
  const auto bare = parse_every_way("krn:cvl:a:::b/"s + std::string(u_upper));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->service(), "a");
  EXPECT_EQ(bare->region(), "");
  EXPECT_EQ(bare->resource_type(), "b");
  EXPECT_FALSE(bare->org().has_value());
  EXPECT_EQ(bare->resource_id(), u_value);

  // The all-zero org is an org, not the absence of one.
  const auto zero = parse_every_way(krn("iam", "", nil, "project", u));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->org(), Uuid{});

  const auto big = parse_every_way(longest());
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->service(), std::string(200, 's'));
  EXPECT_EQ(big->region(), std::string(100, 'r'));
  EXPECT_EQ(big->resource_type(), std::string(128, 't'));
}

TEST(ParseKrn, RecordOutlivesItsInput) {
  std::string text = typical();
  const auto parsed = parse_krn(text);
  // The length is unchanged, so the string's old bytes are overwritten in place; a record that
  // still pointed into text would read "xxx" as the service.
  text.assign(text.size(), 'x');
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->service(), "iam");
  EXPECT_EQ(parsed->region(), "eu-west-1");
  EXPECT_EQ(parsed->resource_type(), "project");
}

// Moves every separator and every hyphen across every block and word boundary: the service grows
// a byte at a time, so the text takes every length from 51 to 512 bytes.
TEST(ParseKrn, EveryLengthAndPosition) {
  struct Shape {
    std::string_view tail_of_service;  // appended to the growing run of letters
    std::string_view region;
    std::string_view token;
  };
  // The first two shapes are valid and the rest hold one fault each, which moves a byte along the
  // text at every step. A slash in the service expects bad-service, not bad-resource-path, because
  // the service is judged earlier.
  const Shape shapes[] = {
      {"-b", "", ""},
      {"", "eu-1", ""},
      {"-", "", "bad-service"},
      {"--b", "", "bad-service"},
      {"-1", "", "bad-service"},
      {"", "1-", "bad-region"},
      {"", "1--2", "bad-region"},
      {"/", "", "bad-service"},
  };
  for (const auto& shape : shapes) {
    for (std::size_t letters = 1; letters <= 460; ++letters) {
      const std::string service = std::string(letters, 'a') + std::string(shape.tail_of_service);
      const std::string text = krn(service, shape.region, "", "b", u_upper);
      // The size is 49 bytes plus the letters, the tail and the region. At 460 letters a four-byte
      // region such as "eu-1" makes 513, where too-long would hide the expected token.
      if (text.size() > max_krn_size) break;
      SCOPED_TRACE(text);
      const auto parsed = parse_every_way(text);
      ASSERT_EQ(parsed ? std::string_view{} : parsed.error().kind(), shape.token);
    }
  }
}

// Random texts near the grammar, to hold the vector path to the scalar one where tables don't
// reach: every block boundary, tail length and mix of separators.
TEST(ParseKrn, EveryPathAgreesOnRandomTexts) {
  std::mt19937 rng(20240517);
  // The s suffix keeps the NUL and the three bytes after it, where a plain literal would end.
  // Colons stand here three times, slashes and hyphens twice, so separators are drawn more often
  // than other bytes.
  const std::string alphabet = "::://--abzAZ09\x7f\x80\xff\0 _."s;
  const std::string base[] = {typical(), longest(), "krn:cvl:a:::b/"s + std::string(u),
                              krn("i-am", "1-2", "", "my-type", u_upper)};
  for (int round = 0; round < 20000; ++round) {
    std::string text = base[rng() % std::size(base)];
    switch (rng() % 3) {
      case 0: {  // a few bytes replaced
        // The same place may be hit twice or a byte replaced by itself, so the text can still be a
        // valid name.
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
          text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
        }
        break;
      }
      case 1: {  // a byte inserted or removed
        const std::size_t at = rng() % (text.size() + 1);
        // When at equals the size there is no byte to remove, so that case inserts. An insertion
        // into the 512-byte base gives 513, one past the limit.
        if (rng() % 2 != 0 || at == text.size()) {
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
        } else {
          text.erase(at, 1);
        }
        break;
      }
      default: {  // a text drawn from the alphabet alone
        // Gives 0 to 519 bytes, so both the empty text and texts over the limit can turn up. The
        // loop then overwrites what is left of the base.
        text.resize(rng() % 520);
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        break;
      }
    }
    SCOPED_TRACE(text);
    static_cast<void>(parse_every_way(text));  // it checks every way agrees; the outcome is not needed
    // A failed check inside parse_every_way does not end this test, so the loop has to look for
    // it; stopping here keeps the report to one text.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(KrnError, TokensFollowTheNumbering) {
  using Kind = KrnError::Kind;
  // Rows stand in the order of the enumerators, since the loop takes the index as the number. That
  // is not the order of the checks: WrongFieldCount is 4, after BadScheme at 2 and BadPartition at
  // 3, yet it is reported before either.
  const std::pair<Kind, std::string_view> tokens[] = {
      {Kind::Empty, "empty"},
      {Kind::TooLong, "too-long"},
      {Kind::BadScheme, "bad-scheme"},
      {Kind::BadPartition, "bad-partition"},
      {Kind::WrongFieldCount, "wrong-field-count"},
      {Kind::BadService, "bad-service"},
      {Kind::BadRegion, "bad-region"},
      {Kind::BadOrg, "bad-org"},
      {Kind::BadResourcePath, "bad-resource-path"},
      {Kind::BadResourceType, "bad-resource-type"},
      {Kind::BadResourceId, "bad-resource-id"},
  };
  // Only the listed kinds are checked, so a new kind needs its own row at the place of its number.
  for (std::size_t i = 0; i < std::size(tokens); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(tokens[i].first), i);
    EXPECT_EQ(KrnError(tokens[i].first).kind(), tokens[i].second);
  }
}

}  // namespace
}  // namespace corvalen_kernel
