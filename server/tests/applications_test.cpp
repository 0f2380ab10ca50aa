// The applications file as the server reads it, the values the `app`
// commands take, the shared rate buckets on times the test chooses, and the
// open's search over every token.
#include <gtest/gtest.h>

#include <string>

#include "application_list.h"
#include "served_applications.h"

namespace tarsel::server {
namespace {

using std::chrono::seconds;

// No file is read from here: the parser takes the text itself and uses the path to begin its
// refusals.
constexpr char kPath[] = "/d/applications.json";

// The text goes between the brackets as it is, so a caller can pass two objects joined by a comma,
// as the case of a repeated name does.
std::string ListOf(const std::string& application) {
  return "{\"applications\": [" + application + "]}";
}

// One application sets every optional field and has two hashed tokens; the other has neither rate
// nor expiry and names the token file. Together they take both token forms through writing and
// reading.
TEST(ApplicationListTest, WhatFormatWritesParsesBackTheSame) {
  Application signer;
  signer.name = "billing-2";
  signer.families = FamilyBit(Family::kSign) | FamilyBit(Family::kTimestamp);
  signer.rate = Rate{0.5, 3};
  signer.expires = 1893456000;  // 2030-01-01
  signer.tokens = {{false, DigestOf("old")}, {false, DigestOf("new")}};
  Application legacy;
  legacy.name = kDefaultApplication;
  legacy.families = kEveryFamily;
  legacy.tokens = {{true, {}}};

  const std::string text = FormatApplicationList({signer, legacy});
  // The list may hold the digest of a token but not its text; the quotes keep a match inside some
  // longer word from counting.
  EXPECT_EQ(text.find("\"new\""), std::string::npos);
  CryptoResult<ApplicationList> parsed = ParseApplicationList(text, kPath);
  ASSERT_TRUE(parsed.ok()) << parsed.reason;
  ASSERT_EQ(parsed.value.size(), 2u);
  const Application& back = parsed.value[0];
  EXPECT_EQ(back.name, signer.name);
  EXPECT_EQ(back.families, signer.families);
  // Both are optional, so they must be known to be set before they are dereferenced below. The 0.5
  // in the rate is exact in binary, so comparing for equality is sound.
  ASSERT_TRUE(back.rate && back.expires);
  EXPECT_EQ(*back.rate, *signer.rate);
  EXPECT_EQ(*back.expires, *signer.expires);
  // The order of the tokens must survive too, as they are compared by position.
  ASSERT_EQ(back.tokens.size(), 2u);
  EXPECT_TRUE(back.tokens[0].SameAs(signer.tokens[0]));
  EXPECT_TRUE(back.tokens[1].SameAs(signer.tokens[1]));
  EXPECT_EQ(parsed.value[1].families, kEveryFamily);
  EXPECT_TRUE(parsed.value[1].tokens.at(0).inTokenFile);
}

// Each refusal names the file and where in it: the line of a syntax error,
// else the field.
TEST(ApplicationListTest, ARefusalNamesTheLineOrTheField) {
  // The fields of a valid application without the braces, so that a case can append one bad field
  // and be refused for that field alone.
  const std::string good = R"("name": "a", "allow": ["sign"], "tokens": [{"file": "app-token"}])";
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"syntax", "{\"applications\": [\n  {\"name\": \"a\",}\n]}", "parse error at line 2"},
      {"no list", "{\"apps\": []}", "an object with one field, \"applications\""},
      {"a name with a space", ListOf(R"({"name": "a b", "allow": ["sign"], "tokens": []})"),
       "applications[0].name: "},
      {"an unknown family", ListOf(R"({"name": "a", "allow": ["sign", "sing"], "tokens": []})"),
       "applications[0].allow[1]: unknown family \"sing\"; the families are sign, verify"},
      {"no token", ListOf(R"({"name": "a", "allow": ["sign"], "tokens": []})"),
       "applications[0].tokens: one or two tokens"},
      {"three tokens", ListOf(R"({"name": "a", "allow": ["all"], "tokens": [{"file": "app-token"},
              {"file": "app-token"}, {"file": "app-token"}]})"),
       "applications[0].tokens: one or two tokens"},
      {"a short digest", ListOf(R"({"name": "a", "allow": ["all"], "tokens": [{"sha256": "AB"}]})"),
       "applications[0].tokens[0].sha256: 64 hex digits"},
      {"another file", ListOf(R"({"name": "a", "allow": ["all"], "tokens": [{"file": "x"}]})"),
       "applications[0].tokens[0]: "},
      {"a rate of 0", ListOf("{" + good + R"(, "rate": {"per-second": 0, "burst": 1}})"),
       "applications[0].rate: a rate is 0.001 to 1000000"},
      {"a day out of range", ListOf("{" + good + R"(, "expires": "2027-02-30"})"),
       "applications[0].expires: a time is YYYY-MM-DD"},
      {"an unknown field", ListOf("{" + good + R"(, "rates": 1})"),
       "applications[0].rates: not a field of an application"},
      {"a name twice", ListOf("{" + good + "}, {" + good + "}"),
       "applications[1].name: \"a\" comes twice"},
  };
  for (const auto& c : cases) {
    CryptoResult<ApplicationList> parsed = ParseApplicationList(c.text, kPath);
    ASSERT_FALSE(parsed.ok()) << c.name;
    const std::string expected = std::string(kPath) + ": ";
    // rfind from position 0 can match only at the start, so this asks that the reason begin with
    // the path and a colon.
    EXPECT_EQ(parsed.reason.rfind(expected, 0), 0u) << c.name << ": " << parsed.reason;
    EXPECT_NE(parsed.reason.find(c.expected), std::string::npos) << c.name << ": " << parsed.reason;
  }
}

// The parser's own text quotes the bytes it last read, which in a list cut
// short or garbled inside a digest would put the digest in the log.
TEST(ApplicationListTest, ASyntaxRefusalQuotesNothingOfTheFile) {
  // 64 hex digits make a well-formed digest, so the refusals below come from the broken syntax
  // around it and not from its length.
  const std::string digest(64, 'A');
  const std::string opening = R"({"name": "a", "allow": ["all"], "tokens": [{"sha256": ")";
  // The first text has a raw control byte after 40 digits, which JSON forbids inside a string; the
  // second ends before the closing quote. Either way the parser stops while it is reading the
  // digest.
  const std::string broken[] = {
      ListOf(opening + digest.substr(0, 40) + '\x01' + digest.substr(40) + "\"}]}"),
      "{\"applications\": [" + opening + digest,
  };
  for (const std::string& text : broken) {
    CryptoResult<ApplicationList> parsed = ParseApplicationList(text, kPath);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.reason.find("parse error at line 1"), std::string::npos) << parsed.reason;
    // Four digits in a row are enough to fail, so a partial quotation of the digest is caught as
    // well.
    EXPECT_EQ(parsed.reason.find("AAAA"), std::string::npos) << parsed.reason;
  }
}

TEST(ApplicationValuesTest, RatesTimesAndFamiliesAreReadOrRefused) {
  CryptoResult<Rate> rate = ParseRate("2.5");
  ASSERT_TRUE(rate.ok()) << rate.reason;
  EXPECT_EQ(rate.value, (Rate{2.5, 3})) << "the burst is the rate rounded up";
  rate = ParseRate("50/100");
  ASSERT_TRUE(rate.ok()) << rate.reason;
  EXPECT_EQ(rate.value, (Rate{50, 100}));
  // Among these, "5/0" has an empty burst, "5/1.5" a burst that is not whole, "1e3" an exponent,
  // and "2000000" lies above the limit of 1000000.
  for (const char* bad : {"", "0", "-1", "5/", "5/0", "5/1.5", "x/2", "1e3", "2000000"}) {
    EXPECT_FALSE(ParseRate(bad).ok()) << bad;
  }

  CryptoResult<std::int64_t> time = ParseUtcTime("2030-01-01");
  ASSERT_TRUE(time.ok()) << time.reason;
  EXPECT_EQ(time.value, 1893456000);
  time = ParseUtcTime("2030-01-01T12:30:05Z");
  ASSERT_TRUE(time.ok()) << time.reason;
  // 12:30:05 adds 43200 + 1800 + 5 = 45005 seconds to midnight. Writing the result back as text
  // must give the same time.
  EXPECT_EQ(time.value, 1893456000 + 12 * 3600 + 30 * 60 + 5);
  EXPECT_EQ(UtcTimeText(time.value), "2030-01-01T12:30:05Z");
  // In turn: no final Z, a month 13, an hour 24, a month and day of one digit, and a word. None of
  // them may be read as some nearby time.
  for (const char* bad :
       {"2030-01-01T12:30:05", "2030-13-01", "2030-01-01T24:00:00Z", "2030-1-1", "tomorrow"}) {
    EXPECT_FALSE(ParseUtcTime(bad).ok()) << bad;
  }

  CryptoResult<FamilySet> families = ParseFamilies("verify,xml");
  ASSERT_TRUE(families.ok()) << families.reason;
  EXPECT_EQ(families.value, FamilyBit(Family::kVerify) | FamilyBit(Family::kXml));
  EXPECT_EQ(FamilyNames(families.value), "verify,xml");
  // "all" takes in the families named beside it, so the set is written back as the one word.
  EXPECT_EQ(FamilyNames(ParseFamilies("sign,all").value), "all");
  // An empty entry, a capital letter and a space in place of the comma are refused rather than
  // skipped or mended.
  for (const char* bad : {"", "sign,", "Sign", "sign verify"}) {
    EXPECT_FALSE(ParseFamilies(bad).ok()) << bad;
  }

  // A name may have up to 64 characters, with dots, underscores and hyphens inside it; the list
  // below refuses 65, and a dot or hyphen at the start.
  for (const std::string& name :
       {std::string("a"), std::string("svc.prod_1-2"), std::string(64, 'x')}) {
    EXPECT_TRUE(IsApplicationName(name)) << name;
  }
  for (const std::string& name :
       {std::string(), std::string("-a"), std::string(".a"), std::string("a b"), std::string("a/b"),
        std::string("ä"), std::string(65, 'x')}) {
    EXPECT_FALSE(IsApplicationName(name)) << name;
  }
}

TEST(TokenBucketTest, ABurstIsTakenAtOnceAndRefillsAtTheRate) {
  const TokenBucket::Clock::time_point start{};
  // The second argument is the level to start from, here the full burst of 3. Passing the times in
  // makes the refill exact without any waiting.
  TokenBucket bucket(Rate{2, 3}, 3, start);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.Take(start)) << i;
  EXPECT_FALSE(bucket.Take(start));
  // 0.4 s at 2 a second refills 0.8, which is less than one request. The refused attempt must not
  // use that up, since at 0.5 s the level has to reach 1.0 and be taken.
  EXPECT_FALSE(bucket.Take(start + std::chrono::milliseconds(400)));
  EXPECT_TRUE(bucket.Take(start + std::chrono::milliseconds(500)));
  EXPECT_FALSE(bucket.Take(start + std::chrono::milliseconds(500)));
  // A long quiet spell fills it to the burst, no further.
  const auto later = start + seconds(60);
  // 60 s would refill 120 requests, but the level stops at the burst, so three are taken and the
  // fourth is refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.Take(later)) << i;
  EXPECT_FALSE(bucket.Take(later));
}

TEST(RateBucketsTest, AnApplicationKeepsWhatItUsedAcrossLoadsUntilItGoes) {
  RateBuckets buckets;
  // Take() without a time runs on the real clock, so the refill is set so slow that it cannot
  // matter while the test runs.
  const Rate rate{0.001, 2};
  std::shared_ptr<TokenBucket> first = buckets.For("a", rate);
  ASSERT_TRUE(first->Take());
  ASSERT_TRUE(first->Take());
  EXPECT_EQ(buckets.For("a", rate), first) << "the same rate keeps the same bucket";
  // The level stays near 0 though the burst is now 5; otherwise a change of rate would hand an
  // application a fresh allowance.
  EXPECT_FALSE(buckets.For("a", Rate{0.001, 5})->Take()) << "a new rate keeps the level";
  EXPECT_TRUE(buckets.For("b", rate)->Take()) << "another application has its own";
  // Forgets the bucket of "a", so the next For makes a full one, even though `first` still holds
  // the old bucket here.
  buckets.KeepOnly({"b"});
  EXPECT_TRUE(buckets.For("a", rate)->Take()) << "a removed application starts anew";
}

TEST(ServedApplicationsTest, TheOpenFindsAnyTokenOfAnyApplicationAndOnlyThose) {
  ApplicationList list(2);
  list[0].name = "a";
  // This token stands for whatever the token file holds, which ServeApplications is given as
  // "file-token"; the tokens of "b" are known by their digests.
  list[0].tokens = {{true, {}}};
  list[1].name = "b";
  list[1].tokens = {{false, DigestOf("b-old")}, {false, DigestOf("b-new")}};
  RateBuckets buckets;
  CryptoResult<ServedApplications> served = ServeApplications(list, "file-token", buckets);
  ASSERT_TRUE(served.ok()) << served.reason;
  const struct {
    const char* offered;
    const char* opens;
  } cases[] = {
      {"file-token", "a"}, {"b-old", "b"}, {"b-new", "b"}, {"b-ne", nullptr}, {"", nullptr}};
  // "b-ne" is the beginning of a real token and must open nothing, and neither must an empty
  // offer.
  for (const auto& c : cases) {
    ApplicationToken matched;
    const ServedApplication* opened = ApplicationOfToken(served.value, c.offered, &matched);
    if (c.opens == nullptr) {
      EXPECT_EQ(opened, nullptr) << c.offered;
      continue;
    }
    ASSERT_NE(opened, nullptr) << c.offered;
    EXPECT_EQ(opened->name, c.opens);
    // The token reported as matched must be one the application holds, since a connection's later
    // fate hangs on the token it opened with.
    EXPECT_TRUE(opened->Holds(matched)) << c.offered;
  }
  // The list names the token file, so an empty token there has to refuse the whole list; it must
  // not become a token that an empty offer would match.
  EXPECT_FALSE(ServeApplications(list, "", buckets).ok()) << "app-token named but empty";
}

}  // namespace
}  // namespace tarsel::server
