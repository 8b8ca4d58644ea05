/*
 * Checks what read_update_manifest answers for a manifest body, a running version and an ordered
 * list of platform keys. Cases pass through read, which fills in a default key list and running
 * version, and then outcome, which flattens the nested result into one string, so a single
 * comparison covers the decision, version, address and signature. A parameterised table holds the
 * rules for choosing an entry and ordering versions. The plain tests after it cover dates, error
 * texts, entries meant for other copies and unusual running versions. The tests share constants
 * only, so they can run in any order.
 */
#include "lib/update/update_manifest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace mh::update {
namespace {

// A list of one key also selects the error wording: a miss names that platform, while a miss with
// the two keys below reports the whole list as fallback platforms.
const std::vector<std::string> msi_key{"windows-x86_64-msi"};
// Order is the preference. With both entries in the manifest the first key wins, even when the
// manifest lists the second one earlier; the second serves when the first is absent.
const std::vector<std::string> nsis_keys{"windows-x86_64-nsis", "windows-x86_64"};

// One line per outcome, so a table row reads as what the run does.
std::string outcome(const std::expected<std::optional<UpdateOffer>, std::string>& r) {
  // The error has to be ruled out first, because dereferencing an expected that holds an error is
  // undefined. The "error: " prefix is added here and is not part of the reader's own message.
  if (!r) return "error: " + r.error();
  if (!*r) return "up_to_date";
  return "offer " + (*r)->version + " " + (*r)->url + " " + (*r)->signature;
}

// Case names such as "equal version" and "older version" are relative to the default 1.1.3, so
// changing it changes what those cases prove.
std::string read(const std::string& body, const std::vector<std::string>& keys = msi_key,
                 std::string_view current = "1.1.3") {
  // The reader takes the running version before the keys, the reverse of this helper's own
  // parameter order.
  return outcome(read_update_manifest(body, current, keys));
}

// body and keys are the input, and expected is the full text from outcome, prefix included. what
// labels a failure and also becomes the test's name, so it must stay unique within the table.
struct ManifestCase {
  const char* what;
  std::string body;
  std::vector<std::string> keys;
  std::string expected;
};

// Keeps the case's name, not its bytes, in test listings and failure messages.
void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.what; }

class ManifestTable : public testing::TestWithParam<ManifestCase> {};

// If this fails, the copy installs the wrong file, misses an update, downgrades, or shows the
// wrong cause when the manifest does not fit it.
TEST_P(ManifestTable, ReadsTheManifestForThisCopy) {
  const auto& c = GetParam();
  EXPECT_EQ(read(c.body, c.keys), c.expected) << c.what;
}

// These fragments are bare members without outer braces, so a case can place one inside
// "platforms" or join two with a comma. Each has its own url and signature, which lets the outcome
// show which entry was picked.
const std::string msi_entry = R"("windows-x86_64-msi": {"url": "https://gw.test/app.msi", "signature": "SIGMSI"})";
const std::string nsis_entry =
    R"("windows-x86_64-nsis": {"url": "https://gw.test/app-setup.exe", "signature": "SIGNSIS"})";
const std::string plain_entry = R"("windows-x86_64": {"url": "https://gw.test/setup.exe", "signature": "SIGPLAIN"})";

// Versions compare by number, not as text: 1.1.10 beats 1.1.3 because 10 is greater than 3. A
// pre-release ranks below its release, so 1.1.3-beta is no update while 1.1.4-beta is, and build
// text after + does not count. An equal version answers up_to_date even when the copy's key is
// missing. Once "platforms" is present, even empty, the top-level url and signature are no
// fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestTable,
    testing::Values(
        ManifestCase{"newer with the key", R"({"version": "1.2.0", "platforms": {)" + msi_entry + "}}", msi_key,
                     "offer 1.2.0 https://gw.test/app.msi SIGMSI"},
        ManifestCase{"leading v dropped from the offered version",
                     R"({"version": "v1.2.0", "platforms": {)" + msi_entry + "}}", msi_key,
                     "offer 1.2.0 https://gw.test/app.msi SIGMSI"},
        ManifestCase{"name in place of version", R"({"name": "v1.2.0", "platforms": {)" + msi_entry + "}}", msi_key,
                     "offer 1.2.0 https://gw.test/app.msi SIGMSI"},
        ManifestCase{"equal version without the key", R"({"version": "1.1.3", "platforms": {)" + nsis_entry + "}}",
                     msi_key, "up_to_date"},
        ManifestCase{"equal version written with v", R"({"version": "v1.1.3", "platforms": {)" + msi_entry + "}}",
                     msi_key, "up_to_date"},
        ManifestCase{"older version: never a downgrade", R"({"version": "1.0.9", "platforms": {)" + msi_entry + "}}",
                     msi_key, "up_to_date"},
        ManifestCase{"pre-release of the running version",
                     R"({"version": "1.1.3-beta", "platforms": {)" + msi_entry + "}}", msi_key, "up_to_date"},
        ManifestCase{"pre-release of the next patch", R"({"version": "1.1.4-beta", "platforms": {)" + msi_entry + "}}",
                     msi_key, "offer 1.1.4-beta https://gw.test/app.msi SIGMSI"},
        ManifestCase{"same version, other build", R"({"version": "1.1.3+nightly", "platforms": {)" + msi_entry + "}}",
                     msi_key, "up_to_date"},
        ManifestCase{"1.1.10 is newer than 1.1.3", R"({"version": "1.1.10", "platforms": {)" + msi_entry + "}}",
                     msi_key, "offer 1.1.10 https://gw.test/app.msi SIGMSI"},
        ManifestCase{"platforms preferred over top level",
                     R"({"version": "1.2.0", "url": "https://gw.test/top.exe", "signature": "SIGTOP", "platforms": {)" +
                         msi_entry + "}}",
                     msi_key, "offer 1.2.0 https://gw.test/app.msi SIGMSI"},
        ManifestCase{"platforms present, key missing, top level ignored",
                     R"({"version": "1.2.0", "url": "https://gw.test/top.exe", "signature": "SIGTOP", "platforms": {)" +
                         nsis_entry + "}}",
                     msi_key,
                     "error: the platform `windows-x86_64-msi` was not found in the response `platforms` object"},
        ManifestCase{"top level serves every copy",
                     R"({"version": "1.2.0", "url": "https://gw.test/top.exe", "signature": "SIGTOP"})", nsis_keys,
                     "offer 1.2.0 https://gw.test/top.exe SIGTOP"},
        ManifestCase{"top level without url", R"({"version": "1.2.0", "signature": "SIGTOP"})", msi_key,
                     "error: the `url` field was not set on the updater response"},
        ManifestCase{"top level without signature", R"({"version": "1.2.0", "url": "https://gw.test/top.exe"})",
                     msi_key, "error: the `signature` field was not set on the updater response"},
        ManifestCase{"first fallback key",
                     R"({"version": "1.2.0", "platforms": {)" + plain_entry + "," + nsis_entry + "}}", nsis_keys,
                     "offer 1.2.0 https://gw.test/app-setup.exe SIGNSIS"},
        ManifestCase{"second fallback key",
                     R"({"version": "1.2.0", "platforms": {)" + plain_entry + "," + msi_entry + "}}", nsis_keys,
                     "offer 1.2.0 https://gw.test/setup.exe SIGPLAIN"},
        ManifestCase{"no fallback key", R"({"version": "1.2.0", "platforms": {)" + msi_entry + "}}", nsis_keys,
                     "error: None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
                     "in the response `platforms` object"},
        ManifestCase{"empty platforms", R"({"version": "1.2.0", "platforms": {}})", msi_key,
                     "error: the platform `windows-x86_64-msi` was not found in the response `platforms` object"},
        ManifestCase{
            "notes and pub_date read",
            R"({"version": "1.2.0", "notes": "Sửa lỗi", "pub_date": "2025-03-01T08:30:00.123+07:00", "platforms": {)" +
                msi_entry + "}}",
            msi_key, "offer 1.2.0 https://gw.test/app.msi SIGMSI"},
        ManifestCase{"unknown members ignored",
                     R"({"version": "1.2.0", "extra": [1, 2], "platforms": {)" + msi_entry + "}}", msi_key,
                     "offer 1.2.0 https://gw.test/app.msi SIGMSI"}),
    [](const auto& info) {
      // Blanks and punctuation become underscores to give a valid test name: "1.1.10 is newer than
      // 1.1.3" turns into 1_1_10_is_newer_than_1_1_3. Names differing only in punctuation would
      // collide, and GoogleTest refuses duplicates.
      std::string name;
      // The cast matters because isalnum is undefined for negative char values other than EOF.
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// If this fails, a date that is not an RFC 3339 date-time passes, or a valid one is refused.
TEST(UpdateManifestPubDate, ChecksRfc3339DateTimes) {
  // The date is pasted into the JSON unescaped, so a case must not contain a quote or backslash.
  // The rest of the body is a valid newer offer, leaving the date as the only cause of a refusal.
  auto with_date = [](const std::string& date) {
    return read(R"({"version": "1.2.0", "pub_date": ")" + date + R"(", "url": "https://gw.test/a", "signature": "S"})");
  };
  // Lower-case t and z, a leap day, fractions and numeric offsets pass. So does second 60, here
  // with an offset that puts it at 05:29:60 UTC.
  for (const char* good : {"2025-03-01T08:30:00Z", "2025-03-01t08:30:00z", "2024-02-29T23:59:60-05:30",
                           "2025-12-31T00:00:00.5Z", "2025-03-01T08:30:00+00:00"})
    EXPECT_EQ(with_date(good), "offer 1.2.0 https://gw.test/a S") << good;
  // Near misses include month 13, 29 February in the non-leap year 2025, hour 24, a dot without
  // digits, an offset without its colon and a closing blank. The message quotes the value
  // unchanged, so that blank stays visible.
  for (const char* bad :
       {"2025-03-01", "2025-03-01 08:30:00Z", "2025-13-01T08:30:00Z", "2025-02-29T08:30:00Z", "2025-03-01T24:00:00Z",
        "2025-03-01T08:60:00Z", "2025-03-01T08:30:00", "2025-03-01T08:30:00.Z", "2025-03-01T08:30:00+0700",
        "2025-03-01T08:30:00+24:00", "yesterday", "", "2025-03-01T08:30:00Z "})
    EXPECT_EQ(with_date(bad),
              std::string("error: invalid value for `pub_date`: `") + bad + "` is not an RFC 3339 date-time")
        << bad;
  // A number is reported as an invalid value, unlike a numeric version, which is an invalid type.
  // Only the prefix is compared, leaving the rest of the wording open.
  EXPECT_TRUE(read(R"({"version": "1.2.0", "pub_date": 5, "url": "https://gw.test/a", "signature": "S"})")
                  .starts_with("error: invalid value for `pub_date`:"));
}

// If this fails, a manifest that does not parse is acted on, or its cause is lost.
TEST(UpdateManifestErrors, ReportsValuesThatDoNotParse) {
  // Errors inside an entry carry the dotted path to the field, such as
  // platforms.windows-x86_64-msi.url, while top-level ones name the bare field. A capital V is
  // refused although a lower-case v is dropped.
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  } cases[] = {
      {"capital V", R"({"version": "V1.2.0", "url": "https://gw.test/a", "signature": "S"})",
       "error: invalid value for `version`: `V1.2.0` is not a semantic version"},
      {"no version", R"({"url": "https://gw.test/a", "signature": "S"})", "error: missing field `version`"},
      {"version a number", R"({"version": 12, "url": "https://gw.test/a", "signature": "S"})",
       "error: invalid type for `version`: expected a string"},
      {"relative url", R"({"version": "1.2.0", "url": "/downloads/a.msi", "signature": "S"})",
       "error: invalid value for `url`: Bad scheme"},
      {"url without host",
       R"({"version": "1.2.0", "platforms": {"windows-x86_64-msi": {"url": "https://", "signature": "S"}}})",
       "error: invalid value for `platforms.windows-x86_64-msi.url`: No host part in the URL"},
      {"entry without signature",
       R"({"version": "1.2.0", "platforms": {"windows-x86_64-msi": {"url": "https://gw.test/a"}}})",
       "error: missing field `signature` in `platforms.windows-x86_64-msi`"},
      {"entry without url", R"({"version": "1.2.0", "platforms": {"windows-x86_64-msi": {"signature": "S"}}})",
       "error: missing field `url` in `platforms.windows-x86_64-msi`"},
      {"entry not an object", R"({"version": "1.2.0", "platforms": {"windows-x86_64-msi": "https://gw.test/a"}})",
       "error: invalid type for `platforms.windows-x86_64-msi`: expected an object"},
      {"platforms not an object", R"({"version": "1.2.0", "platforms": []})",
       "error: invalid type for `platforms`: expected an object"},
      {"signature a number", R"({"version": "1.2.0", "url": "https://gw.test/a", "signature": 1})",
       "error: invalid type for `signature`: expected a string"},
      {"not an object", R"(["1.2.0"])", "error: invalid type: the update manifest must be a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.what;

  // Malformed JSON reports the JSON reader's own text.
  EXPECT_TRUE(read(R"({"version": "1.2.0",)").starts_with("error: [json.exception.parse_error"));
  // An empty body takes the same path as a truncated one: the parse failure comes back as an error
  // value instead of an exception. Comparing the prefix keeps the test independent of the
  // library's remaining wording.
  EXPECT_TRUE(read("").starts_with("error: [json.exception.parse_error"));
}

// If this fails, a broken entry for another copy slips through for some copies and not others.
TEST(UpdateManifestErrors, EveryEntryIsReadEvenWhenUpToDate) {
  // The version equals the running one and this copy's own entry is valid, so the relative url
  // under the other key is the one thing left to fail.
  std::string body =
      R"({"version": "1.1.3", "platforms": {"windows-x86_64-msi": {"url": "https://gw.test/a", "signature": "S"},
                        "windows-x86_64-portable": {"url": "relative.exe", "signature": "S"}}})";
  // Comparing versions before reading the entries, or reading just the chosen entry, would give
  // up_to_date here.
  EXPECT_EQ(read(body), "error: invalid value for `platforms.windows-x86_64-portable.url`: Bad scheme");
}

// If this fails, an update may be offered to or hidden from a copy whose own version is odd.
TEST(UpdateManifestVersions, ComparesAgainstTheRunningVersion) {
  std::string body = R"({"version": "2.0.0-rc.2", "url": "https://gw.test/a", "signature": "S"})";
  EXPECT_EQ(read(body, msi_key, "2.0.0-rc.1"), "offer 2.0.0-rc.2 https://gw.test/a S");
  // The release 2.0.0 ranks above its own candidate rc.2, so a copy already on it is not moved
  // back.
  EXPECT_EQ(read(body, msi_key, "2.0.0"), "up_to_date");
  // The running version may carry a leading v too, just like the offered one.
  EXPECT_EQ(read(body, msi_key, "v1.9.0"), "offer 2.0.0-rc.2 https://gw.test/a S");
  // A running version that cannot be parsed is an error, not a reason to offer the update or to
  // report up_to_date.
  EXPECT_EQ(read(body, msi_key, "not-a-version"), "error: invalid current version `not-a-version`");
}

}  // namespace
}  // namespace mh::update
