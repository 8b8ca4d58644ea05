#include "lib/update/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace mh::update {
namespace {

struct Precedence {
  const char* a;
  const char* b;
  int expected;  // sign of compare_semver(a, b)
};

int sign(int value) { return (value > 0) - (value < 0); }

class SemVerPrecedence : public testing::TestWithParam<Precedence> {};

// If this fails, the updater offers a downgrade, skips a release, or misorders pre-releases.
TEST_P(SemVerPrecedence, OrdersAsSemanticVersions) {
  const auto& c = GetParam();
  auto a = parse_semver(c.a), b = parse_semver(c.b);
  ASSERT_TRUE(a) << c.a;
  ASSERT_TRUE(b) << c.b;
  EXPECT_EQ(sign(compare_semver(*a, *b)), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(sign(compare_semver(*b, *a)), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SemVerPrecedence,
    testing::Values(Precedence{"1.1.4", "1.1.3", 1}, Precedence{"1.1.10", "1.1.3", 1}, Precedence{"1.10.0", "1.9.9", 1},
                    Precedence{"2.0.0", "1.99.99", 1}, Precedence{"1.1.4-beta", "1.1.3", 1},
                    Precedence{"1.1.3-beta", "1.1.3", -1}, Precedence{"v1.2.0", "1.2.0", 0},
                    Precedence{"vv1.2.0", "1.2.0", 0}, Precedence{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                    Precedence{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                    Precedence{"1.0.0-alpha.beta", "1.0.0-beta", -1}, Precedence{"1.0.0-beta", "1.0.0-beta.2", -1},
                    Precedence{"1.0.0-beta.2", "1.0.0-beta.11", -1}, Precedence{"1.0.0-beta.11", "1.0.0-rc.1", -1},
                    Precedence{"1.0.0-rc.1", "1.0.0", -1}, Precedence{"1.0.0-1", "1.0.0-a", -1},
                    Precedence{"1.0.0-Z", "1.0.0-a", -1},  // alphanumeric identifiers compare in ASCII order
                    Precedence{"1.0.0-x-y", "1.0.0-x", 1},
                    Precedence{"1.0.0-99999999999999999999999", "1.0.0-99999999999999999999998", 1},
                    Precedence{"1.0.0-99999999999999999999999", "1.0.0-999", 1},
                    Precedence{"1.2.0+build.1", "1.2.0+build.2", 0}, Precedence{"1.2.0+build", "1.2.0", 0},
                    Precedence{"1.2.0-rc.1+b", "1.2.0-rc.1", 0},
                    Precedence{"18446744073709551615.0.0", "18446744073709551614.0.0", 1}));

// If this fails, a malformed or foreign version text would be taken as a release.
TEST(SemVerParse, RejectsWhatIsNotASemanticVersion) {
  for (const char* text :
       {"",       "V1.2.0",      "1.2",    "1.2.0.0",        "1",        "01.2.0",        "1.02.0",
        "1.2.00", "1.2.0-",      "1.2.0+", "1.2.0-alpha..1", "1.2.0-01", "1.2.0-alpha_1", "1.2.0+a..b",
        " 1.2.0", "1.2.0 ",      "1.2.x",  "-1.2.0",         "+1.2.0",   "1.2.-0",        "18446744073709551616.0.0",
        "v",      "1.2.0-beta+", "1..2",   "1.2.0\n"})
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

// If this fails, the parts of a version are mixed up or lost on the way to the result's text.
TEST(SemVerParse, KeepsEveryPartAndDropsOnlyLeadingLowerCaseV) {
  auto v = parse_semver("vv10.20.30-rc.1.x-y+exp.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 30u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"exp", "007"}));  // leading zeros are fine in build data
  EXPECT_EQ(to_string(*v), "10.20.30-rc.1.x-y+exp.007");
  EXPECT_EQ(to_string(*parse_semver("v1.2.0")), "1.2.0");
  EXPECT_EQ(to_string(*parse_semver("0.0.0-0")), "0.0.0-0");
}

// If this fails, a signature for one build would be taken for another build of the same version.
TEST(SemVerSameRelease, NeedsEqualPrecedenceAndEqualBuildData) {
  auto same = [](const char* a, const char* b) { return same_release(*parse_semver(a), *parse_semver(b)); };
  EXPECT_TRUE(same("1.2.0", "v1.2.0"));
  EXPECT_TRUE(same("1.2.0+a.1", "1.2.0+a.1"));
  EXPECT_FALSE(same("1.2.0+a", "1.2.0+b"));
  EXPECT_FALSE(same("1.2.0+a", "1.2.0"));
  EXPECT_FALSE(same("1.2.0-rc.1", "1.2.0"));
  EXPECT_FALSE(same("1.2.1", "1.2.0"));
}

}  // namespace
}  // namespace mh::update
